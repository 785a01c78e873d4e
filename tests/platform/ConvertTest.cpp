/*
 * Checks the integer and variant conversions: which texts TryStrToInt accepts and the values it
 * gives, the message StrToInt raises, and how Variant tells a null value from an empty QVariant.
 */
#include "platform/Convert.h"
#include "platform/Exceptions.h"
#include "platform/Variant.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

struct IntCase {
    const char* Text;
    bool Ok;
    int Value;
};

class TryStrToIntCases : public testing::TestWithParam<IntCase> {};

TEST_P(TryStrToIntCases, Converts)
{
    // The 99 is checked only in cases expected to succeed, where it must have been replaced.
    int value = 99;
    EXPECT_EQ(TryStrToInt(QString::fromLatin1(GetParam().Text), value), GetParam().Ok) << GetParam().Text;
    if (GetParam().Ok) {
        EXPECT_EQ(value, GetParam().Value) << GetParam().Text;
    }
}

// Leading zeros and spaces pass but a trailing space fails; "$1F" is hex 31; "0x80004004" is
// 2147500036, which wraps to 2147500036 - 4294967296 = -2147467260, while decimal "2147483648" is
// refused as out of range.
INSTANTIATE_TEST_SUITE_P(Cases, TryStrToIntCases,
                         testing::Values(IntCase{"0123", true, 123}, IntCase{"  -42", true, -42}, IntCase{"+7", true, 7},
                                         IntCase{"$1F", true, 31}, IntCase{"0x80004004", true, -2147467260},
                                         IntCase{"2147483647", true, 2147483647},
                                         IntCase{"-2147483648", true, -2147483647 - 1}, IntCase{"2147483648", false, 0},
                                         IntCase{"", false, 0}, IntCase{"-", false, 0}, IntCase{"12 ", false, 0},
                                         IntCase{"X1", false, 0}, IntCase{"1.5", false, 0}, IntCase{"$", false, 0}));

TEST(StrToInt, RaisesTheConversionError)
{
    try {
        StrToInt(u"abc");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
    }
}

// A null variant has a text form of "" through ToStr, but AsString refuses it; an empty QVariant
// converts to "".
TEST(Variant, NullAndEmptyStayDistinct)
{
    EXPECT_TRUE(Variant::IsNull(Variant::Null()));
    EXPECT_FALSE(Variant::IsEmpty(Variant::Null()));
    EXPECT_TRUE(Variant::IsEmpty(QVariant()));
    EXPECT_FALSE(Variant::IsNull(QVariant()));
    EXPECT_EQ(Variant::ToStr(Variant::Null()), "");
    EXPECT_EQ(Variant::AsString(QVariant()), "");
    try {
        Variant::AsString(Variant::Null());
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Could not convert variant of type (Null) into type (UnicodeString)");
    }
}
