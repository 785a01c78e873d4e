#pragma once
// The signed release a published folder holds, as "compare_files" hands it out: the manifest,
// its signature and the publisher's key chain as the publisher placed them, and each file's
// SHA-256 from the manifest. Read again whenever one of the files changes, so a folder signed anew is served without
// a restart. A manifest that does not parse is still handed out as it is (the client refuses
// it); the server never signs anything. Thread-safe.

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <memory>
#include <string>

struct TServedReleaseFiles {
    QByteArray ManifestBase64;
    QByteArray SignatureBase64;
    QByteArray KeyChainBase64; // empty without "release.~keys"
    QHash<QString, QByteArray> Sha256Hex; // by key in lower case
};

class TServedRelease {
public:
    explicit TServedRelease(const QString& ARoot);

    // Null when the folder holds no manifest.
    std::shared_ptr<const TServedReleaseFiles> Current() const;

private:
    std::string FManifestPath;
    std::string FSignaturePath;
    std::string FKeyChainPath;
    mutable QMutex FLock;
    mutable QByteArray FStamp; // the three files' size, time and inode when last read
    mutable std::shared_ptr<const TServedReleaseFiles> FFiles;
};
