/*
 * Signs a published folder. It checks that the key file is private, lists the files the resource
 * list's masks select under the folder, and records each file's size and SHA-256 in a manifest
 * that also holds the list's text and the release time. It signs the serialized manifest and only
 * then writes the manifest and its base64 signature into the folder's root. ParseReleaseTime turns
 * the "--release-time" text into a UTC time to the whole second.
 */
#include "tools/appserver/ReleaseSigning.h"

#include "common/ReleaseManifest.h"
#include "platform/Exceptions.h"
#include "tools/appserver/PublishedTree.h"

#include <QFile>
#include <QSaveFile>
#include <QTimeZone>

#include <sys/stat.h>

namespace {

// A key that others may read is a key that may have been copied: the step refuses to use it.
void CheckKeyFileMode(const QString& AKeyFile)
{
    struct stat st {};
    if (::stat(QFile::encodeName(AKeyFile).constData(), &st) != 0)
        throw EConvertError(QStringLiteral("--key: cannot read \"%1\"").arg(AKeyFile));
    // The mask 077 keeps the group and other permission bits: mode 0640 leaves 040 and is refused,
    // while 0600 leaves 0 and is accepted. The message prints mode & 0777 in octal, padded to four
    // digits, so it reads "0640".
    if ((st.st_mode & 077) != 0)
        throw EConvertError(QStringLiteral("--key: \"%1\" may be read by others (mode %2); make it 0600 (chmod 600)")
                .arg(AKeyFile)
                .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0')));
}

void WriteAtomically(const QString& APath, const QByteArray& AContent)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a short
    // write or failed commit throws and leaves the old file whole.
    QSaveFile file(APath);
    if (!file.open(QIODevice::WriteOnly) || file.write(AContent) != AContent.size() || !file.commit())
        throw EConvertError(QStringLiteral("Cannot write \"%1\": %2").arg(APath, file.errorString()));
}

} // namespace

TSignedFolder SignFolder(const QString& AFolder, const QString& AKeyFile, TResourceList AResources,
    const QDateTime& ATime, int AValidDays)
{
    CheckKeyFileMode(AKeyFile);
    // The names are copied before AResources is moved into the tree, because the moved-from list
    // is not read again.
    QStringList names;
    for (const TResource& resource : AResources.Resources)
        names.append(resource.Name);
    const TPublishedTree tree(AFolder, std::move(AResources));

    TReleaseManifest manifest;
    manifest.Time = ATime.toUTC();
    // With 60 days, Expires is Time plus 60 days. With zero or less, Expires stays unset and the
    // manifest is marked version 1.
    if (AValidDays > 0)
        manifest.Expires = manifest.Time.addDays(AValidDays);
    else
        manifest.Version = 1;
    // The resource list's own text goes into the manifest, so the signature covers the list as
    // well as the files.
    manifest.Resources = tree.Resources().Text;
    for (const TPublishedFile& file : tree.List(names)) {
        TReleaseFile entry;
        entry.Key = file.Key;
        // OfFile hashes the file and writes its size through the pointer in the same pass.
        entry.Sha256 = TSha256::OfFile(QString::fromStdString(file.Path), &entry.Size);
        manifest.Files.push_back(std::move(entry));
    }
    const QByteArray text = manifest.Serialize();
    // Signed before anything is written: a key that does not sign leaves the folder alone.
    const QByteArray signature = SignRelease(text, AKeyFile);
    // Both files go to tree.Root(), the root the tree resolved, next to the files they describe.
    WriteAtomically(tree.Root() + u'/' + Release::ManifestName, text);
    WriteAtomically(tree.Root() + u'/' + Release::SignatureName, signature.toBase64() + '\n');
    return {int(manifest.Files.size()), manifest.Time};
}

QDateTime ParseReleaseTime(const QString& AText)
{
    QDateTime time = QDateTime::fromString(AText, Qt::ISODate);
    if (!time.isValid())
        throw EConvertError(QStringLiteral("--release-time: \"%1\" is not YYYY-MM-DDTHH:MM:SSZ").arg(AText));
    // Text without a zone parses as local time and is reread as the same date and clock in UTC, so
    // "T10:00:00" means 10:00 UTC. Text with "Z" or an offset keeps its zone and is converted by
    // toUTC below.
    if (time.timeSpec() == Qt::LocalTime)
        time = QDateTime(time.date(), time.time(), QTimeZone::utc());
    time = time.toUTC();
    // Drops the milliseconds: 10:00:00.250 becomes 10:00:00.
    return time.addMSecs(-time.time().msec());
}
