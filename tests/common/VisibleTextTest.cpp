// Outside text on its way to a terminal or the log: control characters written visibly, line
// breaks as each destination needs them.

#include "common/VisibleText.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: the input text and what each of the three line-break modes must turn it
// into.
struct TVisibleCase {
    const char* Name;
    const char16_t* Text;
    const char16_t* Keep;
    const char16_t* Indent;
    const char16_t* Escape;
};

// gtest finds this PrintTo for the row type, so a failing case is reported by its Name rather than
// as raw field bytes.
void PrintTo(const TVisibleCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class VisibleTextCases : public testing::TestWithParam<TVisibleCase> {};

TEST_P(VisibleTextCases, EachDestinationGetsTheTextItCanShowSafely)
{
    const TVisibleCase& row = GetParam();
    const QString text = QString::fromUtf16(row.Text);
    EXPECT_EQ(VisibleText(text, TLineBreaks::Keep), QString::fromUtf16(row.Keep));
    EXPECT_EQ(VisibleText(text, TLineBreaks::Indent), QString::fromUtf16(row.Indent));
    EXPECT_EQ(VisibleText(text, TLineBreaks::Escape), QString::fromUtf16(row.Escape));
}

// The last argument names each instantiated test after its row's Name, so the names in the output
// match the table.
INSTANTIATE_TEST_SUITE_P(
    Texts, VisibleTextCases,
    testing::Values(
        TVisibleCase{"PlainTextAndTabsStay", u"Копируется файл:\ta.dll", u"Копируется файл:\ta.dll",
                     u"Копируется файл:\ta.dll", u"Копируется файл:\ta.dll"},
        TVisibleCase{"TerminalSequences", u"\x1b]0;owned\x07\x1b[2Jx\x7f", u"\\x1b]0;owned\\x07\\x1b[2Jx\\x7f",
                     u"\\x1b]0;owned\\x07\\x1b[2Jx\\x7f", u"\\x1b]0;owned\\x07\\x1b[2Jx\\x7f"},
        TVisibleCase{"C1AndUnicodeLineSeparators", u"a\x85" u"b\x9b" u"c\u2028d\u2029", u"a\\x85b\\x9bc\\u2028d\\u2029",
                     u"a\\x85b\\x9bc\\u2028d\\u2029", u"a\\x85b\\x9bc\\u2028d\\u2029"},
        // A date after a line break would read as a log line of its own.
        TVisibleCase{"ForgedLogLine", u"failed\n15.12.2026 23:59:59 Updater finished",
                     u"failed\n15.12.2026 23:59:59 Updater finished",
                     u"failed\r\n    15.12.2026 23:59:59 Updater finished",
                     u"failed\\n15.12.2026 23:59:59 Updater finished"},
        TVisibleCase{"EveryKindOfLineBreak", u"a\r\nb\rc\n\nd", u"a\nb\nc\n\nd", u"a\r\n    b\r\n    c\r\n    \r\n    d",
                     u"a\\r\\nb\\rc\\n\\nd"},
        TVisibleCase{"OtherC0", u"x\x01y\x1f", u"x\\x01y\\x1f", u"x\\x01y\\x1f", u"x\\x01y\\x1f"}),
    [](const testing::TestParamInfo<TVisibleCase>& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
