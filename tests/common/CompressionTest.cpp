/*
 * Tests the reply compression helpers. CompressIfLarge adds the "gzipv2" mark and a gzip member
 * only above a size threshold. DecompressIfMarked checks and strips the member and trims trailing
 * blanks, and GzipDecompress bounds the output size. The local helpers build XML-like text of an
 * exact size, run the system gzip, capture the decompression error text and patch little-endian
 * fields of a member.
 */
#include "common/Compression.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QBuffer>
#include <QProcess>

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

// Appends items until ASize - 9 bytes, cuts there (possibly mid-item) and adds the 9-byte closing
// tag, so ASize 8193 gives 8184 bytes plus "</ROOT>\r\n".
QByteArray XmlText(qsizetype ASize)
{
    QByteArray text = "<?xml version=\"1.0\"?>\r\n<ROOT>";
    for (int i = 0; text.size() < ASize - 9; ++i)
        text += "<ITEM id=\"" + QByteArray::number(i) + "\"/>";
    text = text.left(ASize - 9);
    text += "</ROOT>\r\n";
    return text;
}

QByteArray RunGzip(const QStringList& AArguments, const QByteArray& AInput)
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), AArguments);
    if (!gzip.waitForStarted())
        throw std::runtime_error("gzip did not start");
    gzip.write(AInput);
    gzip.closeWriteChannel();
    // No timeout, since Qt's default wait could end before gzip finishes a large input.
    gzip.waitForFinished(-1);
    if (gzip.exitStatus() != QProcess::NormalExit || gzip.exitCode() != 0)
        throw std::runtime_error("gzip failed: " + gzip.readAllStandardError().toStdString());
    return gzip.readAllStandardOutput();
}

QString DecompressionMessage(QByteArray AData)
{
    try {
        DecompressIfMarked(AData);
    } catch (const EZDecompressionError& e) {
        EXPECT_EQ(e.ClassName(), "EZDecompressionError");
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

// Little-endian, the byte order of the gzip trailer's CRC and length fields.
void PutLE32(QByteArray& AData, qsizetype APos, quint32 AValue)
{
    for (int i = 0; i < 4; ++i)
        AData[APos + i] = char((AValue >> (8 * i)) & 0xFF);
}

} // namespace

TEST(Compression, CompressesOnlyAboveThreshold)
{
    // 8192 bytes stay plain while 8193 are compressed, so compression needs strictly more than
    // 8192 bytes.
    QByteArray exact(8192, 'a');
    CompressIfLarge(exact);
    EXPECT_EQ(exact, QByteArray(8192, 'a'));

    QByteArray small(100, 'b');
    CompressIfLarge(small);
    EXPECT_EQ(small, QByteArray(100, 'b'));

    QByteArray large = XmlText(8193);
    CompressIfLarge(large);
    // The six-character mark followed by a ten-byte gzip header with no flags and zero time; later
    // tests rely on it when they skip 16 bytes.
    EXPECT_TRUE(large.startsWith(QByteArray("gzipv2\x1F\x8B\x08\x00\0\0\0\0\0\0", 16)));
    EXPECT_LT(large.size(), 8193);
}

TEST(Compression, MemberTrailerHoldsCrcAndLengthAndNothingFollows)
{
    QByteArray plain = XmlText(9000);
    QByteArray packed = plain;
    CompressIfLarge(packed);
    const auto* tail = reinterpret_cast<const unsigned char*>(packed.constData() + packed.size() - 8);
    quint32 crc = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (quint32(tail[3]) << 24);
    quint32 length = tail[4] | (tail[5] << 8) | (tail[6] << 16) | (quint32(tail[7]) << 24);
    EXPECT_EQ(crc, quint32(crc32(0, reinterpret_cast<const Bytef*>(plain.constData()), uInt(plain.size()))));
    EXPECT_EQ(length, 9000u);
    // The deflate stream ends exactly before the trailer: inflating it consumes all but 8 bytes.
    z_stream s {};
    // Negative window bits make zlib read raw deflate with no header, hence input starting at
    // offset 16.
    ASSERT_EQ(inflateInit2(&s, -15), Z_OK);
    QByteArray out(10000, 0);
    s.next_in = reinterpret_cast<Bytef*>(packed.data() + 16);
    s.avail_in = uInt(packed.size() - 16);
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(s.avail_in, 8u);
    inflateEnd(&s);
}

TEST(Compression, RoundTripDropsOnlyTrailingBlanksAndControls)
{
    QByteArray text = XmlText(10000);
    ASSERT_TRUE(text.endsWith("</ROOT>\r\n"));
    QByteArray data = text;
    CompressIfLarge(data);
    ASSERT_TRUE(IsCompressed(data));
    DecompressIfMarked(data);
    // The final "\r\n" is gone because decompression trims trailing blanks and control characters;
    // the next case, made only of them, ends empty.
    EXPECT_EQ(data, text.chopped(2));

    QByteArray blanks = QByteArray(9000, ' ') + QByteArray("\r\n\t\0\x1F", 5);
    CompressIfLarge(blanks);
    DecompressIfMarked(blanks);
    EXPECT_TRUE(blanks.isEmpty());
}

TEST(Compression, MarkIsCaseSensitiveAndShortRepliesArePlain)
{
    struct Row {
        QByteArray Data;
        bool Marked;
    };
    // Only the exact lower-case "gzipv2" prefix marks data; unmarked data, even with trailing
    // blanks, comes back unchanged.
    const std::vector<Row> rows = {
        {"", false},        {"gzipv", false},          {"GZIPV2 plain  ", false},
        {"gzipV2x", false}, {"gzipv2", true},          {"gzipv2junk", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IsCompressed(row.Data), row.Marked) << row.Data.toStdString();
        if (row.Marked)
            continue;
        QByteArray data = row.Data;
        DecompressIfMarked(data);
        EXPECT_EQ(data, row.Data) << "plain replies are never trimmed";
    }
}

TEST(Compression, OurMemberDecompressesWithGzip)
{
    QByteArray plain = XmlText(50000);
    QByteArray packed = plain;
    CompressIfLarge(packed);
    EXPECT_EQ(RunGzip({"-d", "-c"}, packed.mid(6)), plain);
}

TEST(Compression, GzipMemberWithNameAndCommentDecompresses)
{
    TempFolder folder;
    QByteArray plain = XmlText(20000) + "   \r\n";
    QString path = folder.Write("reply.xml", plain);
    // gzip keeps the file name in the member when it compresses a named file.
    RunGzip({"-k", "-N", "-f", path}, {});
    QByteArray member = folder.Read("reply.xml.gz");
    // Bit 0x08 of the flag byte is gzip's file-name flag; without it this member would not
    // exercise skipping a name.
    ASSERT_TRUE(static_cast<unsigned char>(member[3]) & 0x08) << "gzip stored no file name";

    QByteArray data = "gzipv2" + member;
    DecompressIfMarked(data);
    EXPECT_EQ(data, plain.trimmed());

    // A member with an extra field, a comment and a header CRC: every optional part is skipped.
    QByteArray body = GzipCompress(plain).mid(10);
    QByteArray header("\x1F\x8B\x08\x16\0\0\0\0\0\x03", 10);
    header += QByteArray("\x04\0abcd", 6) + QByteArray("a comment\0", 10);
    uLong hcrc = crc32(0, reinterpret_cast<const Bytef*>(header.constData()), uInt(header.size()));
    header += char(hcrc & 0xFF);
    header += char((hcrc >> 8) & 0xFF);
    data = "gzipv2" + header + body;
    DecompressIfMarked(data);
    EXPECT_EQ(data, plain.trimmed());
}

TEST(Compression, BadMembersRaiseDataError)
{
    QByteArray plain = XmlText(12000);
    QByteArray good = plain;
    CompressIfLarge(good);

    QByteArray wrongCrc = good;
    PutLE32(wrongCrc, wrongCrc.size() - 8, 0x12345678);
    QByteArray wrongLength = good;
    PutLE32(wrongLength, wrongLength.size() - 4, 11999);
    QByteArray reservedFlag = good;
    // 6 + 3 and 6 + 2 are the flag and method bytes of the gzip header, past the mark.
    reservedFlag[6 + 3] = char(0x20);
    QByteArray wrongMethod = good;
    wrongMethod[6 + 2] = char(0x07);

    struct Row {
        const char* Name;
        QByteArray Data;
    };
    // Every malformed case, from a bare mark to an unterminated name, must give the same "Data
    // error" message.
    const std::vector<Row> rows = {
        {"mark only", "gzipv2"},
        {"mark and text", "gzipv2<RESULT/>"},
        {"short header", good.left(6 + 9)},
        {"header without body", good.left(6 + 10)},
        {"truncated deflate stream", good.left(good.size() / 2)},
        {"trailer cut short", good.chopped(3)},
        {"wrong crc", wrongCrc},
        {"wrong length", wrongLength},
        {"reserved flag bits", reservedFlag},
        {"not deflate", wrongMethod},
        {"name never ends", QByteArray("gzipv2\x1F\x8B\x08\x08\0\0\0\0\0\0name", 20)},
        {"extra length cut", QByteArray("gzipv2\x1F\x8B\x08\x04\0\0\0\0\0\0\x05", 17)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DecompressionMessage(row.Data), "Data error") << row.Name;
}

TEST(Compression, GrowthPastTheLimitIsRefusedWhateverTheTrailerSays)
{
    const QByteArray plain(100000, 'a');
    QByteArray member = GzipCompress(plain);
    EXPECT_EQ(GzipDecompress(member, plain.size()), plain);
    // The trailer claims one byte: inflating still stops at the limit, not at the claim.
    PutLE32(member, member.size() - 4, 1);
    try {
        GzipDecompress(member, 65536);
        FAIL() << "no exception";
    } catch (const EZDecompressionError& e) {
        EXPECT_EQ(e.Message(), "Data error: more than 65536 bytes after decompression");
    }
    QByteArray marked = Compression::Mark + GzipCompress(plain);
    // DecompressIfMarked takes the limit as its second argument; one byte below the plain size
    // already fails.
    EXPECT_THROW(DecompressIfMarked(marked, plain.size() - 1), EZDecompressionError);
}

TEST(Compression, InflateFailuresCarryZlibsMessage)
{
    // A raw deflate block with the reserved block type 3.
    QByteArray data = QByteArray("gzipv2\x1F\x8B\x08\0\0\0\0\0\0\0", 16) + QByteArray("\x07\0\0\0\0\0\0\0\0\0", 10);
    // This failure comes from inflate itself, so the message is zlib's text instead of "Data
    // error".
    EXPECT_EQ(DecompressionMessage(data), "invalid block type");
}

TEST(Compression, BytesAfterTheTrailerAreIgnored)
{
    QByteArray plain = XmlText(9000);
    QByteArray data = plain;
    CompressIfLarge(data);
    data += "garbage after the member";
    DecompressIfMarked(data);
    EXPECT_EQ(data, plain.trimmed());
}

TEST(Compression, ReadPayloadReadsFromTheStreamStart)
{
    QByteArray plain = XmlText(9000);
    QByteArray packed = plain;
    CompressIfLarge(packed);

    QBuffer compressed(&packed);
    compressed.open(QIODevice::ReadOnly);
    // Seeking to the end first shows ReadPayload rewinds to the start. The plain stream, seeked to
    // 3, still yields every byte untrimmed.
    compressed.seek(packed.size());
    QByteArray out;
    ReadPayload(compressed, out);
    EXPECT_EQ(out, plain.trimmed());

    QByteArray raw = "short reply \r\n";
    QBuffer plainStream(&raw);
    plainStream.open(QIODevice::ReadOnly);
    plainStream.seek(3);
    ReadPayload(plainStream, out);
    EXPECT_EQ(out, raw);

    QByteArray empty;
    QBuffer emptyStream(&empty);
    emptyStream.open(QIODevice::ReadOnly);
    ReadPayload(emptyStream, out);
    EXPECT_TRUE(out.isEmpty());
}
