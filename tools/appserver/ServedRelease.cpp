/*
 * Keeps the folder's release files in memory and reads them again when a stamp of the three files
 * changes. Current builds the stamp, compares it under the lock and, on a change, reads each file
 * up to its limit, base64-encodes it and collects each file's hash from the manifest. The result
 * is shared through a pointer to const, and a reread replaces the pointer, so callers holding the
 * old one keep a consistent set.
 */
#include "tools/appserver/ServedRelease.h"

#include "common/ReleaseKeyChain.h"
#include "common/ReleaseManifest.h"
#include "platform/Exceptions.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// Size, modification time in seconds and nanoseconds, and inode, e.g. "512:100.0:7". A file that
// cannot be stat'ed gives "-", so a file appearing or disappearing also changes the stamp.
QByteArray Stamp(const std::string& APath)
{
    struct stat st {};
    if (::stat(APath.c_str(), &st) != 0)
        return "-";
    return QByteArray::number(qint64(st.st_size)) + ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ':' + QByteArray::number(quint64(st.st_ino));
}

QByteArray ReadBounded(const std::string& APath, qsizetype ALimit)
{
    QFile file(QString::fromStdString(APath));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // At most ALimit bytes are read. A file that cannot be opened gives an empty array.
    return file.read(ALimit);
}

} // namespace

TServedRelease::TServedRelease(const QString& ARoot)
    : FManifestPath((ARoot + u'/' + Release::ManifestName).toStdString())
    , FSignaturePath((ARoot + u'/' + Release::SignatureName).toStdString())
    , FKeyChainPath((ARoot + u'/' + Release::KeyChainName).toStdString())
{
}

std::shared_ptr<const TServedReleaseFiles> TServedRelease::Current() const
{
    // The stat calls run before the lock is taken, so threads do not wait on each other's file
    // system calls.
    const QByteArray stamp = Stamp(FManifestPath) + ' ' + Stamp(FSignaturePath) + ' ' + Stamp(FKeyChainPath);
    QMutexLocker lock(&FLock);
    if (stamp == FStamp)
        return FFiles;
    // The new stamp is stored and the cache cleared before reading, so a missing or empty manifest
    // caches null until one of the files changes.
    FStamp = stamp;
    FFiles.reset();
    const QByteArray manifest = ReadBounded(FManifestPath, Release::MaxManifestSize);
    if (manifest.isEmpty())
        return FFiles;
    auto files = std::make_shared<TServedReleaseFiles>();
    files->ManifestBase64 = manifest.toBase64();
    // The signature file already holds base64 text, so it is only trimmed of its trailing newline,
    // not encoded again.
    files->SignatureBase64 = ReadBounded(FSignaturePath, Release::MaxSignatureSize).trimmed();
    files->KeyChainBase64 = ReadBounded(FKeyChainPath, Release::MaxKeyChainSize).toBase64();
    try {
        const TReleaseManifest parsed = TReleaseManifest::Parse(manifest);
        for (const TReleaseFile& file : parsed.Files)
            files->Sha256Hex.insert(file.Key.toLower(), file.Sha256.toHex());
    } catch (const Exception&) {
        // Handed out as it is: the client tells the user why it refuses it.
    }
    FFiles = std::move(files);
    return FFiles;
}
