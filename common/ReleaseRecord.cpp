/*
 * Parses and writes the four-line record of the applied release. Parse accepts only the exact
 * layout and canonical values; Serialize writes that same layout, so its output parses back.
 */
#include "common/ReleaseRecord.h"

#include "common/ReleaseManifest.h"
#include "platform/Exceptions.h"

#include <QList>

namespace {

// Compared whole against the first line.
const QByteArray Header = "UPDATER-APPLIED 1";

[[noreturn]] void Bad(const QString& AReason)
{
    throw EConvertError(QStringLiteral("Release record: %1").arg(AReason));
}

} // namespace

TReleaseRecord TReleaseRecord::Parse(const QByteArray& AText)
{
    if (AText.size() > MaxSize)
        Bad(QStringLiteral("too large"));
    // With a final line feed, the split gives five elements, the last empty. A missing final line
    // feed or an extra line changes the count.
    const QList<QByteArray> lines = AText.split('\n');
    // Four lines, each ending with a line feed.
    if (lines.size() != 5 || lines[0] != Header || !lines[1].startsWith("time ") || !lines[2].startsWith("key ")
        || lines[3] != "end" || !lines[4].isEmpty())
        Bad(QStringLiteral("not the record's lines"));
    TReleaseRecord record;
    record.Time = Release::ReadUtcStamp(lines[1].mid(5));
    if (!record.Time.isValid())
        Bad(QStringLiteral("a time that is not YYYY-MM-DDTHH:MM:SSZ"));
    const QByteArray key = lines[2].mid(4);
    const auto decoded = QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
    // The round trip rejects an empty key and any Base64 that is not in its canonical encoded
    // form.
    if (key.isEmpty() || !decoded || decoded.decoded.toBase64() != key)
        Bad(QStringLiteral("a key that is no Base64"));
    // The record keeps the Base64 text, not the decoded bytes.
    record.Key = QString::fromLatin1(key);
    return record;
}

QByteArray TReleaseRecord::Serialize() const
{
    return Header + "\ntime " + Release::UtcStamp(Time) + "\nkey " + Key.toLatin1() + "\nend\n";
}
