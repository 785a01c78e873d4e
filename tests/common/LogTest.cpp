/*
 * Tests the log: FormatLogLine builds one stamped, UTF-8, CRLF-ended line, and WriteLog appends
 * such lines to a file in the folder LogFolder names. LogFixture gives each test a fresh data
 * folder, and LogBytes reads back what was written. The tests cover the file name and its suffix,
 * appending across calls, neutralising control characters and embedded line breaks, losing lines
 * quietly when the folder or file cannot be written, exception lines, and whole lines under
 * concurrent writers. One test relies on running before any fixture has initialised the log.
 */
#include "common/AppGlobals.h"
#include "common/FormatSettings.h"
#include "common/Log.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "support/LogFixture.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TDateTime At(int AYear, int AMonth, int ADay, int AHour, int AMin, int ASec, int AMSec = 0)
{
    return DateTime::Combine(DateTime::EncodeDate(AYear, AMonth, ADay), DateTime::EncodeTime(AHour, AMin, ASec, AMSec));
}

// The stamp of a log line read back as a time, to the second.
TDateTime StampOf(const QByteArray& ALine)
{
    // The stamp is "dd.mm.yyyy hh:mm:ss " to the second, so StampOf returns -1 for any line
    // without a full stamp, including date-only stamps.
    static const QRegularExpression stamp(QStringLiteral("^(\\d\\d)\\.(\\d\\d)\\.(\\d{4}) (\\d\\d):(\\d\\d):(\\d\\d) "));
    QRegularExpressionMatch m = stamp.match(QString::fromLatin1(ALine));
    if (!m.hasMatch())
        return -1;
    return At(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt(), m.captured(4).toInt(),
              m.captured(5).toInt(), m.captured(6).toInt());
}

TDateTime WholeSeconds(TDateTime AValue)
{
    int h, mi, s, ms;
    DateTime::DecodeTime(AValue, h, mi, s, ms);
    return AValue - ms / DateTime::MSecsPerDay;
}

} // namespace

struct StampCase {
    TDateTime Value;
    const char* Expected;
};

class LogStamp : public testing::TestWithParam<StampCase> {};

TEST_P(LogStamp, FormatsWithTheProcessSettings)
{
    EXPECT_EQ(FormatLogLine(GetParam().Value, QStringLiteral("x")), QByteArray(GetParam().Expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogStamp,
    testing::Values(StampCase{At(2017, 3, 1, 8, 5, 9, 7), "01.03.2017 08:05:09 x\r\n"},
                    StampCase{At(2026, 12, 15, 23, 59, 59, 400), "15.12.2026 23:59:59 x\r\n"},
                    // No time of day: the date alone.
                    StampCase{At(2020, 2, 29, 0, 0, 0), "29.02.2020 x\r\n"},
                    StampCase{At(2020, 2, 29, 0, 0, 1), "29.02.2020 00:00:01 x\r\n"}));

TEST(LogLine, TextInUtf8WithItsLineBreaksIndented)
{
    TDateTime stamp = At(2021, 7, 4, 10, 11, 12);
    QString text = QStringLiteral("Ошибка: файл\nвторая строка");
    // A line break inside the text becomes CRLF followed by four spaces, so a continuation never
    // starts with a stamp.
    QByteArray expected = QByteArray("04.07.2021 10:11:12 ") + QStringLiteral("Ошибка: файл\r\n    вторая строка").toUtf8() + "\r\n";
    EXPECT_EQ(FormatLogLine(stamp, text), expected);
}

using LogFile = LogFixture;

TEST_F(LogFile, LivesInTheClientLogFolderOfTheApplication)
{
    // The log folder lies under the fixture's data folder and is created by the time it is asked
    // for.
    EXPECT_EQ(LogFolder(), FData.Path() + "/ClientUpdater/ClientLog/");
    EXPECT_TRUE(QFileInfo(LogFolder()).isDir());
    EXPECT_EQ(LogFileName(), LogFolder() + "QebBoot.log");
    // LogSuffix adds "_" and the suffix before the extension, and WriteLog then uses only the
    // suffixed file.
    LogSuffix = QStringLiteral("p1");
    EXPECT_EQ(LogFileName(), LogFolder() + "QebBoot_p1.log");
    WriteLog(QStringLiteral("suffixed"));
    EXPECT_TRUE(FData.Exists("ClientUpdater/ClientLog/QebBoot_p1.log"));
    EXPECT_FALSE(FData.Exists("ClientUpdater/ClientLog/QebBoot.log"));
}

TEST_F(LogFile, CreatesThenAppendsStampedLines)
{
    EXPECT_FALSE(QFileInfo::exists(LogFileName()));
    // Stamps read back have no milliseconds, so the lower bound goes through WholeSeconds and both
    // bounds allow 1e-9 of a day.
    TDateTime before = WholeSeconds(DateTime::Now());
    WriteLog(QStringLiteral("first"));
    WriteLog(QStringLiteral("second"));
    TDateTime after = DateTime::Now();

    QList<QByteArray> lines = LogBytes().split('\n');
    // Two lines each ending in "\n" split into three parts, the last one empty.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].isEmpty());
    EXPECT_TRUE(lines[0].endsWith(" first\r"));
    EXPECT_TRUE(lines[1].endsWith(" second\r"));
    for (int i = 0; i < 2; ++i) {
        TDateTime stamp = StampOf(lines[i]);
        EXPECT_GE(stamp, before - 1e-9) << lines[i].constData();
        EXPECT_LE(stamp, after + 1e-9) << lines[i].constData();
        // A 19-character stamp, a space, the text and the '\r' left by the split: "first" gives 19
        // + 1 + 5 + 1 = 26.
        EXPECT_EQ(lines[i].size(), qsizetype(19 + 1 + (i == 0 ? 5 : 6) + 1));
    }

    // An existing file from an earlier run is appended to, never emptied.
    WriteLog(QStringLiteral("third"));
    EXPECT_EQ(LogBytes().count('\n'), 3);
}

// A server's error text once wrote a line of its own into the log, and its escape sequences
// reached whoever read the log on a terminal.
TEST_F(LogFile, OutsideTextNeitherForgesALineNorActsOnATerminal)
{
    // The text carries an escape sequence, a bell and a line break followed by a forged stamp.
    WriteLog(QStringLiteral("Ошибка сервера: \x1b]0;owned\x07\n15.12.2026 23:59:59 Updater finished"));
    WriteLog(QStringLiteral("next"));
    const QByteArray bytes = LogBytes();
    // Control characters are written as the text "\x1b" and "\x07" instead of the raw bytes.
    EXPECT_FALSE(bytes.contains('\x1b'));
    EXPECT_FALSE(bytes.contains('\x07'));
    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" Ошибка сервера: \\x1b]0;owned\\x07\r").toUtf8())) << lines[0].constData();
    EXPECT_EQ(lines[1], "    15.12.2026 23:59:59 Updater finished\r");
    // Only the lines the program wrote start with a stamp.
    EXPECT_EQ(StampOf(lines[1]), -1);
    EXPECT_TRUE(lines[2].endsWith(" next\r"));
    EXPECT_NE(StampOf(lines[2]), -1);
}

TEST_F(LogFile, RemovedFolderLosesTheLineQuietly)
{
    WriteLog(QStringLiteral("kept"));
    // Removing the folder after the first write shows that WriteLog does not recreate it.
    ASSERT_TRUE(QDir(FData.FilePath("ClientUpdater")).removeRecursively());
    EXPECT_NO_THROW(WriteLog(QStringLiteral("lost")));
    EXPECT_FALSE(QFileInfo::exists(LogFileName()));
    EXPECT_FALSE(QFileInfo::exists(LogFolder()));
}

TEST_F(LogFile, UnwritableFileLosesTheLineQuietly)
{
    // A folder in the file's place cannot be opened for writing.
    ASSERT_TRUE(QDir().mkpath(LogFileName()));
    EXPECT_NO_THROW(WriteLog(QStringLiteral("lost")));
    EXPECT_TRUE(QFileInfo(LogFileName()).isDir());
}

TEST_F(LogFile, ExceptionLineCarriesClassNameAndMessage)
{
    LogException(EConvertError(QStringLiteral("a")));
    LogException(EFOpenError(QStringLiteral("/x/y.ini"), ENOENT));
    QList<QByteArray> lines = LogBytes().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(" EConvertError: a\r")) << lines[0].constData();
    // The class name starts right after the 19-character stamp and its space.
    EXPECT_EQ(lines[0].indexOf(" EConvertError"), 19);
    EXPECT_TRUE(lines[1].contains(" EFOpenError: Cannot open file \"/x/y.ini\". ")) << lines[1].constData();
}

TEST_F(LogFile, LinesFromSeveralThreadsNeverInterleave)
{
    constexpr int threads = 4;
    constexpr int perThread = 200;
    // Long lines make a torn write visible.
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            // Each thread writes its own letter, so a torn or mixed write breaks the 300-letter
            // run.
            QString body = QString(300, QLatin1Char('a' + t));
            for (int i = 0; i < perThread; ++i)
                WriteLog(QStringLiteral("T%1 %2 ").arg(t).arg(i, 3, 10, QLatin1Char('0')) + body);
        });
    for (std::thread& th : pool)
        th.join();

    QList<QByteArray> lines = LogBytes().split('\n');
    // 4 threads times 200 lines is 800 lines, plus the empty part after the last "\n".
    ASSERT_EQ(lines.size(), threads * perThread + 1);
    // The time is optional because a write at exactly midnight carries the date alone.
    static const QRegularExpression shape(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}( \\d\\d:\\d\\d:\\d\\d)? T(\\d) (\\d{3}) ([a-d]{300})\r$"));
    std::vector<int> next(threads, 0);
    for (int i = 0; i < threads * perThread; ++i) {
        QRegularExpressionMatch m = shape.match(QString::fromLatin1(lines[i]));
        ASSERT_TRUE(m.hasMatch()) << lines[i].constData();
        int t = m.captured(2).toInt();
        EXPECT_EQ(m.captured(4), QString(300, QLatin1Char('a' + t)));
        // Each thread's lines appear in the order it wrote them.
        EXPECT_EQ(m.captured(3).toInt(), next[t]++);
    }
}

TEST(LogBeforeInit, FolderIsEmptyUntilInitialised)
{
    // Only meaningful when this runs before any fixture initialised the log.
    if (!LogFolder().isEmpty())
        GTEST_SKIP() << "the log was initialised by an earlier test";
    EXPECT_TRUE(LogFileName().isEmpty());
    EXPECT_NO_THROW(WriteLog(QStringLiteral("nowhere")));
}
