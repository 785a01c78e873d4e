/*
 * Tests the shared text helpers, one behaviour per test: splitting a line at a separator, joining
 * items, trimming, the developer switch read from the environment, and case-sensitive lookup in
 * string arrays. The parameterised split rows run as separate tests, so one failing row does not
 * hide the others.
 */
#include "common/StringArrayPr.h"
#include "common/StringUtils.h"
#include "support/QtPrinters.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

struct SplitCase {
    const char* Text;
    char Char;
    const char* Result;
    const char* Rest;
};

class SplitAtCases : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitAtCases, SplitsAtTheFirstOccurrenceAndTrims)
{
    // rest starts out as "stale" so the rows show that SplitAt always overwrites it. When the
    // separator is missing it becomes empty, as the " key " row shows.
    QString rest = QStringLiteral("stale");
    EXPECT_EQ(SplitAt(QString::fromLatin1(GetParam().Text), rest, QLatin1Char(GetParam().Char)),
              QString::fromLatin1(GetParam().Result));
    EXPECT_EQ(rest, QString::fromLatin1(GetParam().Rest));
}

// Only the first separator splits: "a=b=c" gives "a" and "b=c". Both halves are trimmed, so "\r\n"
// after the value and tabs around the key go. A leading separator gives an empty key.
INSTANTIATE_TEST_SUITE_P(Cases, SplitAtCases,
                         testing::Values(SplitCase{"  key = value  ", '=', "key", "value"},
                                         SplitCase{" key ", '=', "key", ""},
                                         SplitCase{"a=b=c", '=', "a", "b=c"},
                                         SplitCase{"=x", '=', "", "x"},
                                         SplitCase{"\tk\t:\tv\r\n", ':', "k", "v"},
                                         SplitCase{"", '=', "", ""}));

TEST(AppendWithSeparator, SkipsEmptyItemsAndSeparatesTheRest)
{
    QString text;
    // An empty item adds neither itself nor a separator. The separator goes in only between two
    // non-empty items, so the text never starts or ends with one.
    AppendWithSeparator(text, QString(), QStringLiteral(", "));
    EXPECT_EQ(text, "");
    AppendWithSeparator(text, QStringLiteral("a"), QStringLiteral(", "));
    EXPECT_EQ(text, "a");
    AppendWithSeparator(text, QString(), QStringLiteral(", "));
    EXPECT_EQ(text, "a");
    AppendWithSeparator(text, QStringLiteral("b"), QStringLiteral(", "));
    EXPECT_EQ(text, "a, b");
}

TEST(TrimBlanks, RemovesControlCharactersButNotOtherSpaces)
{
    // The \x01, tab, CR and LF at the ends go, but the blank between "a" and "b" stays: only the
    // ends are trimmed.
    EXPECT_EQ(TrimBlanks(QStringLiteral("\x01 \t a b \r\n")), "a b");
    // A no-break space is text, as it always was for these files.
    EXPECT_EQ(TrimBlanks(QStringLiteral("\u00A0x\u00A0")), QStringLiteral("\u00A0x\u00A0"));
}

TEST(IsDeveloperMode, OnlyTheExactTextOne)
{
    // Only "1" with nothing around it switches developer mode on. Blanks, "true", "0" and the
    // empty text all leave it off.
    for (const auto& [value, expected] : std::vector<std::pair<const char*, bool>>{
             {"1", true}, {"0", false}, {" 1", false}, {"1 ", false}, {"true", false}, {"", false}}) {
        // Each row sets "developer" through a ScopedEnv that lives for one loop turn only, so the
        // rows do not see each other's values.
        ScopedEnv developer("developer", value);
        EXPECT_EQ(IsDeveloperMode(), expected) << '"' << value << '"';
    }
}

TEST(TStringArrayPr, FindsAndRemovesTheFirstExactMatch)
{
    TStringArray arr;
    for (const char* s : {"a", "b", "c", "b"})
        TStringArrayPr::Append(arr, QString::fromLatin1(s));
    int idx = -1;
    EXPECT_TRUE(TStringArrayPr::Find(arr, "b", idx));
    EXPECT_EQ(idx, 1);
    // Remove drops only the first "b", at index 1, so the later "b" moves to index 2, as the next
    // Find shows.
    EXPECT_TRUE(TStringArrayPr::Remove(arr, "b"));
    EXPECT_EQ(arr, (QStringList{"a", "c", "b"}));
    idx = -1;
    // Lookup is case-sensitive, and a miss leaves idx as it was, here -1.
    EXPECT_FALSE(TStringArrayPr::Find(arr, "B", idx));
    EXPECT_EQ(idx, -1);
    EXPECT_FALSE(TStringArrayPr::Remove(arr, "B"));
    EXPECT_TRUE(TStringArrayPr::Find(arr, "b", idx));
    EXPECT_EQ(idx, 2);
    TStringArrayPr::Clear(arr);
    EXPECT_TRUE(arr.isEmpty());
}
