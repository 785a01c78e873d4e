#pragma once
// The program folder's record of the signed release it holds, "updater.~release" in the
// folder's root (docs/release-format.md is the contract):
//     UPDATER-APPLIED 1
//     time <the time of the release the folder holds>
//     key <the newest public key the folder's updates have followed>
//     end
// Written by the update's commit; read back by every user's run, so that no user or profile
// applies an older release and every one follows the publisher's newest key. The file lies in
// a folder others may write: the reader trusts only what parses whole.

#include <QByteArray>
#include <QDateTime>
#include <QString>

struct TReleaseRecord {
    QDateTime Time; // UTC, whole seconds
    QString Key;    // Base64 of the DER form

    static constexpr qsizetype MaxSize = 4096;

    // Raises EConvertError for whatever breaks the format.
    static TReleaseRecord Parse(const QByteArray& AText);
    QByteArray Serialize() const;
};
