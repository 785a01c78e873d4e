/*
 * Checks the process-wide switch list: looking up a switch and its value, removing a whole entry,
 * and building a command line that quotes entries. SwitchListFixture saves the list when it is
 * built and restores it when destroyed, so tests that call SetSwitchList leave it as they found
 * it. The PrintTo overloads give gtest readable names for the parameter cases.
 */
#include "launch/Switches.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// Keeps the process's switch list as it was before a test changes it.
class SwitchListFixture {
public:
    // Built as the first local of a test, so the restore in the destructor runs at scope exit even
    // after failed expectations.
    SwitchListFixture() : FSaved(SwitchList()) {}
    ~SwitchListFixture() { SetSwitchList(FSaved); }

private:
    QStringList FSaved;
};

struct SwitchCase {
    QStringList Entries;
    QString Name;
    bool Has;
    QString Value;  // with the default "<default>"
};

void PrintTo(const SwitchCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name.toStdString() << " in [" << ACase.Entries.join(", ").toStdString() << "]";
}

class SwitchLookup : public testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchLookup, FindsNameAndValue)
{
    SwitchListFixture keep;
    const SwitchCase& c = GetParam();
    SetSwitchList(c.Entries);
    EXPECT_EQ(HasSwitch(c.Name), c.Has);
    EXPECT_EQ(GetSwitchValue(c.Name, "<default>"), c.Value);
}

// The cases show the rules. Names match regardless of case. The value is everything after the
// colon that follows the name, so "/ROOTPROCESS:12:34" gives "12:34". The first matching entry
// wins even when it has no value. An entry matches only where the name is followed by a colon or
// the entry ends, so "/INIX" and "INI:" do not match. The default comes back only when nothing
// matches.
INSTANTIATE_TEST_SUITE_P(
    Entries, SwitchLookup,
    testing::Values(
        SwitchCase{{"/ini:/home/u/a.ini"}, "/INI", true, "/home/u/a.ini"},
        SwitchCase{{"/INI"}, "/INI", true, ""},
        SwitchCase{{"/INI:"}, "/ini", true, ""},
        SwitchCase{{"/INI:first.ini", "/INI:second.ini"}, "/INI", true, "first.ini"},
        SwitchCase{{"/ROOTPROCESS:12:34"}, "/ROOTPROCESS", true, "12:34"},
        SwitchCase{{"/UPDATEMODE", "/PREFIX:p"}, "/updatemode", true, ""},
        SwitchCase{{"/UPDATEMODE", "/PREFIX:p"}, "/Prefix", true, "p"},
        SwitchCase{{"/INIX:a.ini", "INI:b.ini"}, "/INI", false, "<default>"},
        SwitchCase{{}, "/INSTANCE", false, "<default>"},
        // An entry that equals the name as a whole counts, though no entry carries that name.
        SwitchCase{{"/CACHE:c"}, "/cache:C", true, ""},
        SwitchCase{{"/INI", "/INI:late.ini"}, "/INI", true, ""}));

TEST(SwitchRemoval, RemovesOnlyTheFirstWholeEntry)
{
    SwitchListFixture keep;
    SetSwitchList({"/INI:a.ini", "/UPDATEMODE", "/x", "/updatemode"});
    // "/INI" only begins the entry "/INI:a.ini", so nothing is removed. The match ignores case, so
    // "/UpdateMode" removes "/UPDATEMODE" but keeps the later "/updatemode".
    RemoveSwitch("/INI");  // not a whole entry
    RemoveSwitch("/UpdateMode");
    EXPECT_EQ(SwitchList(), (QStringList{"/INI:a.ini", "/x", "/updatemode"}));
    RemoveSwitch("/missing");
    EXPECT_EQ(SwitchList().size(), 3);
}

TEST(SwitchRemoval, LineOfTheClientAfterAnUpdate)
{
    SwitchListFixture keep;
    SetSwitchList({"/UPDATEMODE", "/INI:/home/u/My Client/Qeb2Clnt.ini"});
    RemoveSwitch("/UPDATEMODE");
    // Without an argument the line is built from the current list. The one remaining entry holds
    // blanks, so it is quoted.
    EXPECT_EQ(GetSwitchLine(), "\"/INI:/home/u/My Client/Qeb2Clnt.ini\"");
}

struct LineCase {
    QStringList Entries;
    QString Line;
};

void PrintTo(const LineCase& ACase, std::ostream* AOut)
{
    *AOut << "[" << ACase.Entries.join(", ").toStdString() << "]";
}

class SwitchLine : public testing::TestWithParam<LineCase> {};

TEST_P(SwitchLine, QuotesWhereNeeded)
{
    EXPECT_EQ(GetSwitchLine(GetParam().Entries), GetParam().Line);
}

// The cases show the quoting. An entry is quoted when it is empty or holds a blank, a tab or a
// double quote, and inner quotes are doubled, so say "hi" becomes "say ""hi""" in quotes.
// Non-ASCII letters alone need no quotes.
INSTANTIATE_TEST_SUITE_P(
    Entries, SwitchLine,
    testing::Values(LineCase{{}, ""},
                    LineCase{{""}, "\"\""},
                    LineCase{{"/UPDATEMODE", "/ROOTPROCESS:42"}, "/UPDATEMODE /ROOTPROCESS:42"},
                    LineCase{{"/INI:a b.ini"}, "\"/INI:a b.ini\""},
                    LineCase{{"say \"hi\""}, "\"say \"\"hi\"\"\""},
                    LineCase{{"/PREFIX:a\tb", "/X"}, "\"/PREFIX:a\tb\" /X"},
                    LineCase{{"/X:\"\""}, "\"/X:\"\"\"\"\""},
                    // An empty entry among others is kept, so the line splits back into the same list.
                    LineCase{{"a", "", "b"}, "a \"\" b"},
                    LineCase{{QString::fromUtf8("/INI:Файл.ini")}, QString::fromUtf8("/INI:Файл.ini")}));

} // namespace
