#include "common/FileProgress.h"

#include "common/ProgressWindow.h"

#include "support/QtPrinters.h"
#include "support/RecordingProgress.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct TStatusCase {
    const char* Name;
    qint64 Done;
    qint64 Total;
    double Rate;
    const char* Text;
};

void PrintTo(const TStatusCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class StatusTexts : public testing::TestWithParam<TStatusCase> {};

// The units people read: sizes of 1024, one decimal with a comma, the bytes so far in the
// unit of the whole, the rate in its own, the time left rounded up.
TEST_P(StatusTexts, NameTheFileItsBytesTheRateAndTheTimeLeft)
{
    const TStatusCase& c = GetParam();
    EXPECT_EQ(TFileProgress::StatusText(QStringLiteral("core.bpl"), c.Done, c.Total, c.Rate), QString::fromUtf8(c.Text));
}

constexpr qint64 MB = 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(FileProgress, StatusTexts,
    testing::Values(
        TStatusCase{"TheExample", qint64(12.3 * MB) + 1, 140 * MB, 4.2 * MB + 1, "core.bpl: 12,3 из 140,0 МБ, 4,2 МБ/с, осталось 31 с"},
        TStatusCase{"RateNotKnownYet", 0, 140 * MB, -1, "core.bpl: 0,0 из 140,0 МБ"},
        TStatusCase{"Whole", 140 * MB, 140 * MB, 4.2 * MB + 1, "core.bpl: 140,0 из 140,0 МБ, 4,2 МБ/с"},
        TStatusCase{"CutNotRounded", 140 * MB - 1, 140 * MB, -1, "core.bpl: 139,9 из 140,0 МБ"},
        TStatusCase{"Minutes", 0, 140 * MB, 1 * MB, "core.bpl: 0,0 из 140,0 МБ, 1,0 МБ/с, осталось 2 мин 20 с"},
        TStatusCase{"WholeMinutes", 0, 120 * MB, 1 * MB, "core.bpl: 0,0 из 120,0 МБ, 1,0 МБ/с, осталось 2 мин"},
        TStatusCase{"Hours", 0, 3 * 1024 * MB, 300 * 1024, "core.bpl: 0,0 из 3,0 ГБ, 300,0 КБ/с, осталось 2 ч 54 мин"},
        TStatusCase{"Kilobytes", 1536, 10 * 1024, 512, "core.bpl: 1,5 из 10,0 КБ, 512 Б/с, осталось 17 с"},
        TStatusCase{"Bytes", 100, 900, -1, "core.bpl: 100 из 900 Б"},
        TStatusCase{"Stalled", 5 * MB, 140 * MB, 0, "core.bpl: 5,0 из 140,0 МБ, 0 Б/с"},
        TStatusCase{"SizeNotKnown", 5 * MB + MB / 2, -1, 2.0 * MB, "core.bpl: 5,5 МБ, 2,0 МБ/с"},
        TStatusCase{"MoreThanTheSizeGiven", 3 * MB, 2 * MB, -1, "core.bpl: 3,0 из 3,0 МБ"}),
    [](const testing::TestParamInfo<TStatusCase>& AInfo) { return std::string(AInfo.param.Name); });

// The rate is that of the last seconds, not of the whole file: a link that slows down shows
// its new pace and a later end. Draws are a few a second at most, the file's end always.
TEST(FileProgress, FollowsTheRecentRateAndDrawsAFewTimesASecond)
{
    auto record = std::make_shared<TProgressRecord>();
    TRecordingProgress window(record);
    window.SetMax(2);
    TFileProgress progress(window);
    const auto start = TFileProgress::TClock::now();
    progress.Start(QStringLiteral("core.bpl"), 100 * MB, 0, start);
    ASSERT_EQ(record->Shares.size(), 1);
    EXPECT_EQ(record->Shares[0].Text, "core.bpl: 0,0 из 100,0 МБ");

    // 4 MB/s for ten seconds, a chunk every 100 ms: a draw every 200 ms.
    qint64 done = 0;
    for (int tick = 1; tick <= 100; ++tick) {
        done += 400 * 1024;
        progress.Advance(done, start + tick * 100ms);
    }
    EXPECT_EQ(record->Shares.size(), 51);
    EXPECT_EQ(record->Shares.last().Text, "core.bpl: 39,0 из 100,0 МБ, 3,9 МБ/с, осталось 16 с");
    EXPECT_DOUBLE_EQ(record->Shares.last().Share, 0.390625);

    // Then 1 MB/s for six seconds: within the span the rate is that pace alone.
    for (int second = 11; second <= 16; ++second) {
        done += MB;
        progress.Advance(done, start + second * 1s);
    }
    EXPECT_EQ(progress.Rate(), double(MB));
    EXPECT_TRUE(record->Shares.last().Text.endsWith(", 1,0 МБ/с, осталось 55 с")) << record->Shares.last().Text.toStdString();

    // The last byte is drawn at once, however soon after the draw before.
    progress.Advance(100 * MB, start + 16001ms);
    EXPECT_EQ(record->Shares.last().Share, 1.0);
    EXPECT_TRUE(record->Shares.last().Text.startsWith("core.bpl: 100,0 из 100,0 МБ")) << record->Shares.last().Text.toStdString();
    EXPECT_EQ(window.Position(), 0) << "the step itself is the engine's to end";
}

} // namespace
