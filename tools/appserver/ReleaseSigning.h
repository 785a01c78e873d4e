#pragma once
// The publisher's signing step ("appserver --sign-folder DIR --key FILE"), run where the key
// lives: writes the release manifest of DIR (every published file of the resource list with
// its size and SHA-256, the list itself, the release time) and its Ed25519 signature into DIR.
// The server that publishes DIR later only hands both out; it never signs.

#include "tools/appserver/ResourceList.h"

#include <QDateTime>
#include <QString>

struct TSignedFolder {
    int Files = 0;
    QDateTime Time;
};

// The release expires AValidDays after ATime; 0 writes a release that never expires, in the
// manifest's first version. Raises EConvertError when the key file may be read by anybody but
// its owner, is no Ed25519 private key, or the folder cannot be listed or written.
TSignedFolder SignFolder(const QString& AFolder, const QString& AKeyFile, TResourceList AResources,
    const QDateTime& ATime, int AValidDays);

// The release time "--release-time" gives (ISO 8601, UTC unless a zone is given), to the
// second; EConvertError for any other text.
QDateTime ParseReleaseTime(const QString& AText);
