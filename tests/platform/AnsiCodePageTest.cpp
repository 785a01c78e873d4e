/*
 * Tests conversions between text and named codesets, the ANSI codeset of the process, a UTF-8
 * validator and the changeable peer code page. Encoding writes '?' for each character a codeset
 * lacks, and decoding writes U+FFFD for each byte it cannot read. The peer code page is a
 * process-wide setting, so its test sets it back to the default at the end.
 */
#include "platform/AnsiCodePage.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

// One encoding case: the codeset name, the input text and the bytes expected.
struct CodeSetCase {
    const char* CodeSet;
    QString Text;
    QByteArray Bytes;
};

class CodeSetConversion : public testing::TestWithParam<CodeSetCase> {};

TEST_P(CodeSetConversion, EncodesReplacingWhatTheCodesetLacks)
{
    // A whole surrogate pair that the codeset lacks becomes a single '?', not two.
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

// An unreadable byte becomes one U+FFFD, and the bytes around it are kept.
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
    // ToAnsi and FromAnsi use the codeset that AnsiCodeSetName reports.
    EXPECT_EQ(ToAnsi(QStringLiteral("Жук")), QStringLiteral("Жук").toUtf8());
    EXPECT_EQ(FromAnsi(QStringLiteral("Жук").toUtf8()), QStringLiteral("Жук"));
}

TEST(CodeSetConversion, Utf8IsRecognisedOnlyWhenWellFormed)
{
    struct Case {
        const char* Name;
        QByteArray Bytes;
        bool Valid;
    };
    // Empty input counts as valid; overlong forms, encoded surrogates, code points past U+10FFFF
    // and a sequence cut off at the end do not.
    const Case cases[] = {{"empty", QByteArray(), true},
                          {"ASCII", QByteArray("[SERVER]\r\nServerMode=HTTP"), true},
                          {"Cyrillic", QStringLiteral("Значение").toUtf8(), true},
                          {"four bytes", QStringLiteral("\U0001F600").toUtf8(), true},
                          {"windows-1251", QByteArray("\xC7\xED\xE0\xF7\xE5\xED\xE8\xE5"), false},
                          {"overlong slash", QByteArray("a\xC0\xAF"), false},
                          {"surrogate", QByteArray("\xED\xA0\x80"), false},
                          {"past U+10FFFF", QByteArray("\xF4\x90\x80\x80"), false},
                          {"cut short", QByteArray("ok\xD0"), false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsValidUtf8(c.Bytes), c.Valid) << c.Name;
}

// The Windows peers' code page: windows-1251 unless set; a name the C library does not know
// leaves it as it was.
TEST(CodeSetConversion, PeerCodePageIsASettingWithWindows1251ByDefault)
{
    EXPECT_EQ(PeerCodePage(), "windows-1251");
    EXPECT_EQ(ToPeerCodePage(QStringLiteral("Пароль1")), QByteArray("\xCF\xE0\xF0\xEE\xEB\xFC" "1"));
    EXPECT_EQ(FromPeerCodePage(QByteArray("\xCF\xE0\xF0\xEE\xEB\xFC" "1")), QStringLiteral("Пароль1"));
    // An empty name, an unknown one and names with path separators are all refused.
    for (const char* unknown : {"", "no-such-code-page", "../../tmp/x", "CP1251/"})
        EXPECT_FALSE(SetPeerCodePage(QString::fromLatin1(unknown))) << unknown;
    // A refused name leaves the earlier setting in place.
    EXPECT_EQ(PeerCodePage(), "windows-1251");
    ASSERT_TRUE(SetPeerCodePage(QStringLiteral("KOI8-R")));
    EXPECT_EQ(ToPeerCodePage(QStringLiteral("Пароль1")), QByteArray("\xF0\xC1\xD2\xCF\xCC\xD8" "1"));
    ASSERT_TRUE(SetPeerCodePage(QStringLiteral("UTF-8")));
    EXPECT_EQ(ToPeerCodePage(QStringLiteral("Пароль1")), QStringLiteral("Пароль1").toUtf8());
    // The setting outlives this test, so it is set back to the default for later tests.
    SetPeerCodePage(DefaultPeerCodePage);
}
