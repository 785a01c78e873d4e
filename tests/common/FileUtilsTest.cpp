/*
 * Checks the path helpers and the checksum helpers. NormalizePath and WithTrailingBackslash are
 * tested as string rules. StreamCRC32 and FileCRC32 are compared with zlib's crc32 over fixed
 * random data. Files are written into a temporary folder, and failures to open are checked for
 * their exception types.
 */
#include "common/FileUtils.h"
#include "platform/Exceptions.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <zlib.h>

struct PathCase {
    const char* Path;
    const char* Normalized;
};

class NormalizePathCases : public testing::TestWithParam<PathCase> {};

TEST_P(NormalizePathCases, CollapsesDoubledSeparatorsAndDropsTrailingOnes)
{
    EXPECT_EQ(NormalizePath(QString::fromLatin1(GetParam().Path)), QString::fromLatin1(GetParam().Normalized));
}

// Backslashes become /, doubled separators are collapsed pair by pair, and trailing separators are
// dropped unless nothing would be left. For example, "a///b" collapses its first pair and keeps
// the third separator, giving a//b, and "//" ends as /.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizePathCases,
    testing::Values(PathCase{"", ""},
                    PathCase{"/a//b/", "/a/b"},
                    PathCase{"C:\\a\\\\b\\", "C:/a/b"},
                    // A leading pair stays: the first character is never part of a pair.
                    PathCase{"//srv/share/", "//srv/share"},
                    PathCase{"/", "/"},
                    PathCase{"//", "/"},
                    // Four separators in a row become two: pairs are taken without overlap.
                    PathCase{"a////b", "a//b"},
                    PathCase{"a///b", "a//b"},
                    PathCase{"a/b///", "a/b"},
                    PathCase{"a", "a"}));

TEST(WithTrailingBackslash, AddsOneSeparatorToNonEmptyPaths)
{
    // A / is added only when it is missing, and an empty path stays empty rather than becoming the
    // root.
    EXPECT_EQ(WithTrailingBackslash("/opt/a"), "/opt/a/");
    EXPECT_EQ(WithTrailingBackslash("/opt/a/"), "/opt/a/");
    EXPECT_EQ(WithTrailingBackslash(""), "");
}

namespace {

QByteArray RandomBytes(qsizetype ASize)
{
    QByteArray data(ASize, Qt::Uninitialized);
    // The fixed seed 42 gives the same bytes in every run, so a failing size can be repeated.
    QRandomGenerator generator(42);
    for (char& c : data)
        c = static_cast<char>(generator.generate() & 0xFF);
    return data;
}

uint32_t ZlibCrc(const QByteArray& AData)
{
    // zlib's crc32 started from 0 is the reference value; the sizes used here fit its uInt length.
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(AData.constData()), static_cast<uInt>(AData.size())));
}

} // namespace

TEST(StreamCRC32, WholeStreamFromStartPositionRestored)
{
    QByteArray data = RandomBytes(3 * 4096 + 17);
    QBuffer buffer(&data);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    // StreamCRC32 reads the stream from its start whatever the current position, here first the
    // end and then 100, and puts the position back afterwards.
    ASSERT_TRUE(buffer.seek(data.size()));
    EXPECT_EQ(StreamCRC32(&buffer), ZlibCrc(data));
    EXPECT_EQ(buffer.pos(), data.size());
    ASSERT_TRUE(buffer.seek(100));
    EXPECT_EQ(StreamCRC32(&buffer), ZlibCrc(data));
    EXPECT_EQ(buffer.pos(), 100);
}

TEST(StreamCRC32, AbsentOrEmptyStreamIsZero)
{
    // A null stream and an empty one both give 0, the CRC of no bytes.
    EXPECT_EQ(StreamCRC32(nullptr), 0u);
    QByteArray empty;
    QBuffer buffer(&empty);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_EQ(StreamCRC32(&buffer), 0u);
    // The known check value of the CRC-32 used by zlib.
    QByteArray check("123456789");
    QBuffer checkBuffer(&check);
    ASSERT_TRUE(checkBuffer.open(QIODevice::ReadOnly));
    EXPECT_EQ(StreamCRC32(&checkBuffer), 0xCBF43926u);
}

TEST(FileCRC32, EqualsZlibOverFilesAroundBlockSizes)
{
    TempFolder dir;
    QByteArray data = RandomBytes(600 * 1024 + 3);
    // The sizes cover empty, one byte, and both sides of 4096 and 256 KiB, plus a larger odd size,
    // so reads that end on or cross those edges are all compared.
    for (qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(4096), qsizetype(4097), qsizetype(256 * 1024),
                           qsizetype(256 * 1024 + 1), data.size()}) {
        QByteArray part = data.left(size);
        QString path = dir.Write(QStringLiteral("f%1").arg(size), part);
        EXPECT_EQ(FileCRC32(path), ZlibCrc(part)) << size;
    }
}

TEST(FileCRC32, MissingFileRaisesOpenErrorWithPath)
{
    TempFolder dir;
    QString path = dir.FilePath("missing.bin");
    try {
        FileCRC32(path);
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        // The message starts with the quoted path, so it names the file that could not be opened.
        EXPECT_TRUE(e.Message().startsWith("Cannot open file \"" + path + "\"")) << e.Message().toStdString();
    }
}

TEST(FileCRC32, FolderRaisesSystemError)
{
    TempFolder dir;
    // A folder path raises EOSError, not the open error raised for a missing file.
    EXPECT_THROW(FileCRC32(dir.Path()), EOSError);
}
