/*
 * Checks the date-time conversions: encoding calendar fields into a day-count serial and decoding
 * them back, rejecting out-of-range fields, and turning file timestamps into local-time values.
 * Zone cases set TZ for one test through ScopedEnv, then compare the result with Qt's own
 * local-time conversion and wall-clock text.
 */
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "support/QtPrinters.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

// Expected is the serial: whole days counted from the first case's date, plus the time as a
// fraction of a day.
struct DateFields {
    int Year, Month, Day, Hour, Min, Sec, MSec;
    double Expected;
};

class DateTimeRoundTrip : public testing::TestWithParam<DateFields> {};

TEST_P(DateTimeRoundTrip, EncodesAndDecodesFields)
{
    const DateFields& f = GetParam();
    TDateTime value = DateTime::Combine(DateTime::EncodeDate(f.Year, f.Month, f.Day),
                                        DateTime::EncodeTime(f.Hour, f.Min, f.Sec, f.MSec));
    // The tolerance of 1e-9 days is under a tenth of a millisecond, so a millisecond error still
    // fails.
    EXPECT_NEAR(value, f.Expected, 1e-9);

    int y, mo, d, h, mi, s, ms;
    DateTime::DecodeDate(value, y, mo, d);
    DateTime::DecodeTime(value, h, mi, s, ms);
    EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s, ms}),
              (std::vector<int>{f.Year, f.Month, f.Day, f.Hour, f.Min, f.Sec, f.MSec}));
}

// The third case shows the rule for days before day 0: date -1 with time 0.25 (06:00) combines to
// -1.25, not -0.75. In the last case, 23:59:59.999 is 86399.999 / 86400 ≈ 0.99999998843 of a day.
INSTANTIATE_TEST_SUITE_P(Fields, DateTimeRoundTrip,
                         testing::Values(DateFields{1899, 12, 30, 0, 0, 0, 0, 0.0},
                                         DateFields{1899, 12, 31, 12, 0, 0, 0, 1.5},
                                         DateFields{1899, 12, 29, 6, 0, 0, 0, -1.25},
                                         DateFields{2017, 3, 1, 8, 5, 9, 7, 42795.33690980324},
                                         DateFields{2026, 12, 15, 23, 59, 59, 999, 46371.99999998843}));

// February 29 in a non-leap year, month 13, hour 24, second 60 and year 0 are all refused with
// EConvertError.
TEST(DateTime, RejectsFieldsOutOfRange)
{
    EXPECT_THROW(DateTime::EncodeDate(2017, 2, 29), EConvertError);
    EXPECT_THROW(DateTime::EncodeDate(2017, 13, 1), EConvertError);
    EXPECT_THROW(DateTime::EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(DateTime::EncodeTime(0, 0, 60, 0), EConvertError);
    try {
        DateTime::EncodeDate(0, 1, 1);
        FAIL() << "year 0 encoded";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Invalid argument to date encode");
        EXPECT_EQ(e.ClassName(), "EConvertError");
    }
}

TEST(DateTime, FileTimesKeepMilliseconds)
{
    struct timespec t {1700000000, 123456789};
    // The serial keeps only milliseconds, so 123456789 ns comes back as 123000000.
    struct timespec back = DateTime::ToTimespec(DateTime::FromTimespec(t));
    EXPECT_EQ(back.tv_sec, t.tv_sec);
    EXPECT_EQ(back.tv_nsec, 123000000);
}

// File times in several zones, on both sides of daylight-saving changes (a half-hour one
// included): the value equals Qt's local-time conversion and shows the local wall clock.
struct ZonedFileTime {
    const char* Zone;
    // Seconds since the Unix epoch, UTC.
    qint64 Seconds;
    long NSecs;
    const char* Local; // yyyy-MM-dd hh:mm:ss.zzz
};

class DateTimeFileTimeZones : public testing::TestWithParam<ZonedFileTime> {};

TEST_P(DateTimeFileTimeZones, MatchesQtLocalTime)
{
    const ZonedFileTime& c = GetParam();
    // TZ keeps this zone only until the test ends.
    ScopedEnv tz("TZ", c.Zone);
    struct timespec t {static_cast<time_t>(c.Seconds), c.NSecs};
    TDateTime value = DateTime::FromTimespec(t);

    // The same instant in milliseconds, truncated as the serial is: 999999999 ns becomes 999 ms.
    qint64 ms = c.Seconds * 1000 + c.NSecs / 1000000;
    EXPECT_EQ(value, DateTime::FromQDateTime(QDateTime::fromMSecsSinceEpoch(ms)));
    EXPECT_EQ(DateTime::ToQDateTime(value).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")), c.Local);
}

// Each pair is the last instant before a clock change and the first after it. When the clock
// springs forward, the next wall time is 03:00. When it falls back, 01:00 comes again. Lord Howe
// falls back only half an hour, from 02:00 to 01:30. The last UTC case is before the epoch and
// checks negative seconds.
INSTANTIATE_TEST_SUITE_P(
    Zones, DateTimeFileTimeZones,
    testing::Values(ZonedFileTime{"America/New_York", 1772953199, 999999999, "2026-03-08 01:59:59.999"},
                    ZonedFileTime{"America/New_York", 1772953200, 0, "2026-03-08 03:00:00.000"},
                    ZonedFileTime{"America/New_York", 1793512799, 500000000, "2026-11-01 01:59:59.500"},
                    ZonedFileTime{"America/New_York", 1793512800, 0, "2026-11-01 01:00:00.000"},
                    ZonedFileTime{"Europe/Moscow", 1301180399, 0, "2011-03-27 01:59:59.000"},
                    ZonedFileTime{"Europe/Moscow", 1301180400, 0, "2011-03-27 03:00:00.000"},
                    ZonedFileTime{"Australia/Lord_Howe", 1775314799, 0, "2026-04-05 01:59:59.000"},
                    ZonedFileTime{"Australia/Lord_Howe", 1775314800, 0, "2026-04-05 01:30:00.000"},
                    ZonedFileTime{"Asia/Kolkata", 1797336000, 123456789, "2026-12-15 17:30:00.123"},
                    ZonedFileTime{"UTC", 0, 0, "1970-01-01 00:00:00.000"},
                    ZonedFileTime{"UTC", -86400, 250000000, "1969-12-31 00:00:00.250"}));

TEST(DateTime, FileTimesFollowAChangedZone)
{
    struct timespec t {1797336000, 0};
    TDateTime utc = 0;
    {
        ScopedEnv tz("TZ", "UTC");
        utc = DateTime::FromTimespec(t);
    }
    ScopedEnv tz("TZ", "Asia/Kolkata");
    // The same instant must give a value 5.5 / 24 of a day later in a zone 5.5 hours ahead. The
    // check fails if the conversion keeps using the zone it saw first.
    EXPECT_NEAR(DateTime::FromTimespec(t) - utc, 5.5 / 24, 1e-9);
}
