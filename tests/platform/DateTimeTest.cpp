#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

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
    EXPECT_NEAR(value, f.Expected, 1e-9);

    int y, mo, d, h, mi, s, ms;
    DateTime::DecodeDate(value, y, mo, d);
    DateTime::DecodeTime(value, h, mi, s, ms);
    EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s, ms}),
              (std::vector<int>{f.Year, f.Month, f.Day, f.Hour, f.Min, f.Sec, f.MSec}));
}

INSTANTIATE_TEST_SUITE_P(Fields, DateTimeRoundTrip,
                         testing::Values(DateFields{1899, 12, 30, 0, 0, 0, 0, 0.0},
                                         DateFields{1899, 12, 31, 12, 0, 0, 0, 1.5},
                                         DateFields{1899, 12, 29, 6, 0, 0, 0, -1.25},
                                         DateFields{2017, 3, 1, 8, 5, 9, 7, 42795.33690980324},
                                         DateFields{2026, 12, 15, 23, 59, 59, 999, 46371.99999998843}));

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
    struct timespec back = DateTime::ToTimespec(DateTime::FromTimespec(t));
    EXPECT_EQ(back.tv_sec, t.tv_sec);
    EXPECT_EQ(back.tv_nsec, 123000000);
}
