/*
 * Tests for TWildcard in two parameterised tables. The first table checks Matches on pattern and
 * name pairs, showing that the test ignores letter case (Cyrillic included), that '?' takes
 * exactly one character, and that '*' takes names starting with a dot. The second table feeds
 * patterns to IsValidPattern, which must reject them, and to the constructor, which must throw
 * EOSError with EINVAL and a message quoting the pattern.
 */
#include "platform/Exceptions.h"
#include "platform/Wildcard.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// One row of the match table: Pattern and Name go to TWildcard::Matches, and Expected is its
// required answer.
struct TMatchCase {
    const char* Pattern;
    const char* Name;
    bool Expected;
};

class WildcardMatch : public testing::TestWithParam<TMatchCase> {};

TEST_P(WildcardMatch, MatchesLikeTheFolderSearch)
{
    const TMatchCase& row = GetParam();
    // The streamed pattern and name label a failing row, since the case has no name of its own.
    EXPECT_EQ(TWildcard(QString::fromUtf8(row.Pattern)).Matches(QString::fromUtf8(row.Name)), row.Expected)
        << row.Pattern << " vs " << row.Name;
}

// The whole name must match. "*.BPL" against "vcl.bpl.old" fails on the trailing ".old", "a*b*c"
// needs a final 'c', and "*.*" still matches "README", which has no dot.
INSTANTIATE_TEST_SUITE_P(Cases, WildcardMatch,
                         testing::Values(TMatchCase{"*.BPL", "vcl.bpl", true},
                                         TMatchCase{"*.BPL", "vcl.bpl.old", false},
                                         TMatchCase{"*.BPL", "bpl", false},
                                         TMatchCase{"MAINCONTROLLER.EXE", "MainController.exe", true},
                                         TMatchCase{"MAINCONTROLLER.EXE", "MainController.exe.~new", false},
                                         TMatchCase{"?.ocx", "a.OCX", true},
                                         TMatchCase{"?.ocx", "ab.ocx", false},
                                         TMatchCase{"*", ".hidden", true},
                                         TMatchCase{"*.*", "README", true},
                                         TMatchCase{"a*b*c", "aXbYbZc", true},
                                         TMatchCase{"a*b*c", "aXbYbZ", false},
                                         TMatchCase{"ОТЧЁТ*.fr3", "отчёт1.FR3", true},
                                         TMatchCase{"**x", "x", true}));

class WildcardInvalid : public testing::TestWithParam<const char*> {};

TEST_P(WildcardInvalid, RaisesTheInvalidPatternError)
{
    QString pattern = QString::fromUtf8(GetParam());
    EXPECT_FALSE(TWildcard::IsValidPattern(pattern));
    try {
        // Construction must throw; reaching FAIL means the constructor accepted a pattern that
        // IsValidPattern rejected.
        TWildcard wildcard(pattern);
        FAIL() << "no error for " << GetParam();
    } catch (const EOSError& E) {
        EXPECT_EQ(E.ErrorCode(), EINVAL);
        EXPECT_TRUE(E.Message().contains(pattern)) << E.Message().toStdString();
    }
}

// Refused patterns: empty, and ones containing a colon, pipe, angle brackets, double quote or tab.
INSTANTIATE_TEST_SUITE_P(Cases, WildcardInvalid, testing::Values("", "a:b", "a|b", "<*>", "a\"b", "tab\there"));

} // namespace
