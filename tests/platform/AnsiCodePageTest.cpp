#include "platform/AnsiCodePage.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

struct CodeSetCase {
    const char* CodeSet;
    QString Text;
    QByteArray Bytes;
};

class CodeSetConversion : public testing::TestWithParam<CodeSetCase> {};

TEST_P(CodeSetConversion, EncodesReplacingWhatTheCodesetLacks)
{
    EXPECT_EQ(EncodeToCodeSet(GetParam().Text, GetParam().CodeSet), GetParam().Bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodeSetConversion,
    testing::Values(CodeSetCase{"CP1251", QStringLiteral("Жук-€"), QByteArray("\xC6\xF3\xEA-\x88")},
                    CodeSetCase{"KOI8-R", QStringLiteral("Жук"), QByteArray("\xF6\xD5\xCB")},
                    // A character outside the codeset, a surrogate pair outside it, and ASCII.
                    CodeSetCase{"CP1251", QStringLiteral("a\u4E2Db\U0001F600c"), QByteArray("a?b?c")},
                    CodeSetCase{"UTF-8", QStringLiteral("Жук\U0001F600"), QStringLiteral("Жук\U0001F600").toUtf8()},
                    // A lone surrogate cannot be written in UTF-8 either.
                    CodeSetCase{"UTF-8", QString(QChar(0xD800)) + QStringLiteral("x"), QByteArray("?x")}));

TEST(CodeSetConversion, DecodesAndReplacesInvalidBytes)
{
    EXPECT_EQ(DecodeFromCodeSet(QByteArray("\xC6\xF3\xEA"), "CP1251"), QStringLiteral("Жук"));
    // 0x98 is unassigned in code page 1251.
    EXPECT_EQ(DecodeFromCodeSet(QByteArray("a\x98z"), "CP1251"), QStringLiteral("a\uFFFDz"));
    EXPECT_EQ(DecodeFromCodeSet(QByteArray("a\xFFz"), "UTF-8"), QStringLiteral("a\uFFFDz"));
}

TEST(CodeSetConversion, LocaleCodesetIsTheProcessOne)
{
    // The tests run under C.UTF-8 (QApplication applies the environment's locale).
    EXPECT_EQ(AnsiCodeSetName(), "UTF-8");
    EXPECT_EQ(ToAnsi(QStringLiteral("Жук")), QStringLiteral("Жук").toUtf8());
    EXPECT_EQ(FromAnsi(QStringLiteral("Жук").toUtf8()), QStringLiteral("Жук"));
}
