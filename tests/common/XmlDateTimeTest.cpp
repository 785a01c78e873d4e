/*
 * Checks the conversion between TDateTime values and their XML date-time text in both directions.
 * DateTimeTexts needs each value to write as its text, and that text to read back to the value
 * within 1e-9. The other suites only read. They cover accepted suffixes and fraction lengths,
 * texts of other shapes that must raise a plain Exception, and well-shaped texts whose fields
 * cannot be encoded, which must raise EConvertError.
 */
#include "common/XmlDateTime.h"
#include "platform/Exceptions.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// A year of 0 skips the date, so the value holds only a time of day, as the time-only cases need.
TDateTime At(int AYear, int AMonth, int ADay, int AHour = 0, int AMin = 0, int ASec = 0, int AMSec = 0)
{
    const TDateTime date = AYear ? DateTime::EncodeDate(AYear, AMonth, ADay) : 0;
    return DateTime::Combine(date, DateTime::EncodeTime(AHour, AMin, ASec, AMSec));
}

} // namespace

struct TextCase {
    TDateTime Value;
    const char* Text;
};

class DateTimeTexts : public testing::TestWithParam<TextCase> {};

TEST_P(DateTimeTexts, WritesAndReadsBack)
{
    EXPECT_EQ(DateTimeToText(GetParam().Value), QString::fromLatin1(GetParam().Text));
    EXPECT_NEAR(TextToDateTime(QString::fromLatin1(GetParam().Text)), GetParam().Value, 1e-9);
}

// The shape follows the value: zero writes as empty text, a value with no date part (0.5 is noon)
// writes only the time, and a whole day writes only the date; anything else writes date, time and
// milliseconds, with years below 1000 padded to four digits.
INSTANTIATE_TEST_SUITE_P(Cases, DateTimeTexts,
                         testing::Values(TextCase{0, ""}, TextCase{0.5, "12:00:00.000"},
                                         TextCase{At(2017, 3, 1), "2017-03-01"},
                                         TextCase{At(2017, 3, 1, 8, 5, 9, 7), "2017-03-01T08:05:09.007"},
                                         TextCase{At(1899, 12, 29, 6), "1899-12-29T06:00:00.000"},
                                         TextCase{At(1850, 6, 1, 23, 59, 59, 999), "1850-06-01T23:59:59.999"},
                                         TextCase{At(0, 0, 0, 8, 5, 9, 7), "08:05:09.007"},
                                         TextCase{At(42, 7, 4, 0, 0, 1), "0042-07-04T00:00:01.000"},
                                         TextCase{At(9999, 12, 31, 23, 59, 59, 999), "9999-12-31T23:59:59.999"}));

struct ReadCase {
    const char* Text;
    TDateTime Expected;
};

class TextToDateTimeLengths : public testing::TestWithParam<ReadCase> {};

TEST_P(TextToDateTimeLengths, ReadsByLength)
{
    EXPECT_NEAR(TextToDateTime(QString::fromLatin1(GetParam().Text)), GetParam().Expected, 1e-9);
}

// A time-zone suffix, an offset or Z, is read past without shifting the time, and fraction digits
// after the third are dropped, so the first three texts all give 08:05:09.007.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextToDateTimeLengths,
    testing::Values(ReadCase{"2017-03-01T08:05:09.007+03:00", At(2017, 3, 1, 8, 5, 9, 7)},
                    ReadCase{"2017-03-01T08:05:09.0071234", At(2017, 3, 1, 8, 5, 9, 7)},
                    ReadCase{"2017-03-01T08:05:09.007Z", At(2017, 3, 1, 8, 5, 9, 7)},
                    // The fraction is a whole number of milliseconds, whatever its length.
                    ReadCase{"2017-03-01T08:05:09.5", At(2017, 3, 1, 8, 5, 9, 5)},
                    ReadCase{"2017-03-01T08:05:09.50", At(2017, 3, 1, 8, 5, 9, 50)},
                    // Separators are not checked, only positions.
                    ReadCase{"2017/03/01 08-05-09,007", At(2017, 3, 1, 8, 5, 9, 7)}));

class TextToDateTimeRefuses : public testing::TestWithParam<const char*> {};

TEST_P(TextToDateTimeRefuses, OtherLengthsAndNonDigits)
{
    const QString text = QString::fromLatin1(GetParam());
    // EConvertError is caught first so the broader handler cannot hide it; the ClassName check
    // also rules out any other derived error.
    try {
        TextToDateTime(text);
        FAIL() << "accepted " << GetParam();
    } catch (const EConvertError&) {
        FAIL() << "conversion error instead of the text error for " << GetParam();
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "Exception");
        EXPECT_EQ(e.Message(), QStringLiteral("Can not convert string to TDateTime: ") + text);
    }
}

// Refused: date-time or bare time without a fraction, unpadded fields, an offset with seconds, and
// non-digits where digits belong, including a sign before the fraction.
INSTANTIATE_TEST_SUITE_P(Cases, TextToDateTimeRefuses,
                         testing::Values("2017-03-01T08:05:09", "2017-3-1", "08:05:09", "2017-03-01T08:05:09.007+03:00:00",
                                         "2017-1/-01", "08:05:09.0x7", "2017-03-01T08:05:09.-5", "abcdefghij"));

class TextToDateTimeOutOfRange : public testing::TestWithParam<const char*> {};

TEST_P(TextToDateTimeOutOfRange, RaisesTheEncodingError)
{
    EXPECT_THROW(TextToDateTime(QString::fromLatin1(GetParam())), EConvertError) << GetParam();
}

// Each text has an accepted shape but a field out of range: month 13 or 0, 29 February in a
// non-leap year, year 0, hour 25 or 24, minute 60.
INSTANTIATE_TEST_SUITE_P(Cases, TextToDateTimeOutOfRange,
                         testing::Values("2017-13-01", "2017-02-29", "0000-01-01", "2017-03-01T25:00:00.000",
                                         "2017-03-01T08:60:00.000", "24:00:00.000", "2017-00-10T08:05:09.007"));
