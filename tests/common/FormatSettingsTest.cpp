/*
 * Tests FormatDateTime against Delphi-style format letters and the fixed process-wide
 * TFormatSettings. One date and time, 5 January 2009 at 07:03:04.009, is formatted through several
 * patterns. A last test checks the start-up values of FormatSettings() and that DateTimeToStr
 * follows a changed separator in a settings copy.
 */
#include "common/FormatSettings.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

struct FormatCase {
    const char* Format;
    const char* Expected;
};

class FormatDateTimeCases : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatDateTimeCases, FollowsTheFormatLetters)
{
    // Every digit is distinct in width, so a dropped leading zero or a swapped field shows in the
    // output.
    TDateTime value = DateTime::Combine(DateTime::EncodeDate(2009, 1, 5), DateTime::EncodeTime(7, 3, 4, 9));
    EXPECT_EQ(FormatDateTime(QString::fromLatin1(GetParam().Format), value, TFormatSettings()),
              QString::fromLatin1(GetParam().Expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatDateTimeCases,
                         testing::Values(FormatCase{"dd/mm/yyyy", "05.01.2009"},
                                         FormatCase{"d/m/yy", "5.1.09"},
                                         // "mm" after an hour is minutes, "nn" always is.
                                         FormatCase{"hh:mm:ss", "07:03:04"},
                                         FormatCase{"h:nn:s.zzz", "7:03:4.009"},
                                         FormatCase{"yyyy-mm-dd\"T\"hh", "2009-01-05T07"},
                                         FormatCase{"'d' dd", "d 05"}));

TEST(FormatSettings, ProcessDefaultsAreTheFixedStartUpValues)
{
    const TFormatSettings& s = FormatSettings();
    EXPECT_EQ(s.ShortDateFormat, "dd/mm/yyyy");
    EXPECT_EQ(s.DateSeparator, QLatin1Char('.'));
    EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
    EXPECT_EQ(s.TimeSeparator, QLatin1Char(':'));
    TFormatSettings other;
    other.DateSeparator = QLatin1Char('-');
    // Half a day added to the date gives 12:00:00, and the '-' separator replaces the '.' of the
    // short date format.
    EXPECT_EQ(DateTimeToStr(DateTime::EncodeDate(2001, 2, 3) + 0.5, other), "03-02-2001 12:00:00");
}
