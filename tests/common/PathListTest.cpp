/*
 * Tests SplitPathList, which splits a list of paths at semicolons and whitespace outside double
 * quotes, with quotes grouping text and a doubled quote inside quotes standing for one quote
 * character.
 */
#include "common/PathList.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    QString Text;
    QStringList Entries;
};

// Tests print only the source text of a case when they fail.
void PrintTo(const SplitCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Text.toStdString();
}

class PathListSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(PathListSplit, SeparatesAtSemicolonsAndBlanksOutsideQuotes)
{
    EXPECT_EQ(SplitPathList(GetParam().Text), GetParam().Entries);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PathListSplit,
    testing::Values(SplitCase{"", {}},
                    SplitCase{"   ", {}},
                    SplitCase{"*.ocx", {"*.ocx"}},
                    SplitCase{"//srv/a ; //srv/b", {"//srv/a", "//srv/b"}},
                    SplitCase{"lib/a.ocx lib/b.ocx\tc.ocx", {"lib/a.ocx", "lib/b.ocx", "c.ocx"}},
                    SplitCase{"\"/mnt/My Share/x\";/mnt/y", {"/mnt/My Share/x", "/mnt/y"}},
                    SplitCase{"\"a;b\" \"say \"\"hi\"\"\"", {"a;b", "say \"hi\""}},
                    SplitCase{"a;;b", {"a", "", "b"}},
                    SplitCase{"a;", {"a", ""}},
                    SplitCase{"\"unclosed here", {"unclosed here"}},
                    SplitCase{"\"a\"b", {"a", "b"}}));

} // namespace
