/*
 * Checks how the connection parameter table is built from the ini file named by the global
 * IniFileName. The tests cover which sections answer, how the server mode picks its section, case
 * folding, caching until reset, a missing file and the peer code page. Every test changes
 * IniFileName and the cached table, so each one restores both afterwards; otherwise later tests
 * would read a stale table.
 */
#include "common/AppGlobals.h"
#include "common/ClientIniParams.h"
#include "platform/AnsiCodePage.h"
#include "platform/Exceptions.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

// Every case writes an ini file, points IniFileName at it and looks names up through the table.
struct ParamCase {
    // Becomes the generated test name suffix, so it must be unique and made only of letters,
    // digits or underscores.
    const char* Name;
    const char* Ini;
    std::vector<std::pair<const char*, const char*>> Answers; // name, expected value
};

class ClientIniParamTable : public testing::TestWithParam<ParamCase> {
protected:
    // Resetting after pointing IniFileName at this case's file drops any table cached by an
    // earlier test, so the first lookup reads this file.
    void SetUp() override
    {
        FOldIni = IniFileName;
        IniFileName = FDir.Write("Qeb2Clnt.ini", GetParam().Ini);
        ResetClientIniParams();
    }
    void TearDown() override
    {
        // The file name is restored before the reset, so the next lookup rereads the original
        // configuration rather than this case's file.
        IniFileName = FOldIni;
        ResetClientIniParams();
    }

    TempFolder FDir;
    QString FOldIni;
};

TEST_P(ClientIniParamTable, Answers)
{
    for (const auto& [name, expected] : GetParam().Answers)
        EXPECT_EQ(GetClientIniParam(QString::fromUtf8(name)), QString::fromUtf8(expected))
            << "name " << name << "; table " << ClientIniParamEntries().join(" | ").toStdString();
}

// Without sections, "ProxyPort = 8080" keeps its blanks, so only "ProxyPort " finds " 8080". A
// CORBA section with no ServerMode implies CORBA, and a lower-case mode still merges its section.
// Sections other than COMMON, SERVER and the mode's own never answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientIniParamTable,
    testing::Values(
        ParamCase{"PlainLinesWithoutSections",
                  "ServerMode=HTTP\r\nURL=http://h/x\r\nProxyPort = 8080\r\n",
                  {{"ServerMode", "HTTP"}, {"url", "http://h/x"}, {"ProxyPort", ""}, {"ProxyPort ", " 8080"}}},
        ParamCase{"ImpliedCorbaMode",
                  "[SERVER]\nInteractive=TRUE\n[CORBA]\nSessionProvider=corbaloc:iiop:1.2@h:1/S\n[HTTP]\nURL=u\n",
                  {{"ServerMode", "CORBA"}, {"SessionProvider", "corbaloc:iiop:1.2@h:1/S"}, {"URL", ""}}},
        ParamCase{"LowerCaseModeMergesItsSection",
                  "[SERVER]\nServerMode=http\n[HTTP]\nURL=http://s/\nHttpLib=WINHTTP\n[CORBA]\nServer=c\n",
                  {{"ServerMode", "http"}, {"URL", "http://s/"}, {"httplib", "WINHTTP"}, {"Server", ""}}},
        ParamCase{"EntryThatSortsFirstWins",
                  "[COMMON]\nInteractive=TRUE\n[SERVER]\nInteractive=FALSE\n",
                  {{"Interactive", "FALSE"}}},
        ParamCase{"OtherSectionsNeverAnswer",
                  "[COMMON]\nA=1\n[SERVER]\nB=2\n[OTHER]\nC=3\n[HTTP]\nD=4\n",
                  {{"A", "1"}, {"B", "2"}, {"C", ""}, {"D", ""}, {"ServerMode", ""}}},
        ParamCase{"BlanksTrimmedAndCommentsSkippedInSections",
                  "[ common ]\n ; URL=commented\n  URL  =  http://x/  \n",
                  {{"URL", "http://x/"}}}),
    [](const testing::TestParamInfo<ParamCase>& AInfo) { return std::string(AInfo.param.Name); });

class ClientIniParamsFixture : public testing::Test {
protected:
    // Unlike the table fixture, SetUp leaves IniFileName alone; each test sets its own file or
    // loads text directly.
    void SetUp() override
    {
        FOldIni = IniFileName;
        ResetClientIniParams();
    }
    void TearDown() override
    {
        IniFileName = FOldIni;
        ResetClientIniParams();
    }

    TempFolder FDir;
    QString FOldIni;
};

TEST_F(ClientIniParamsFixture, EqualEntriesIgnoringCaseAreStoredOnce)
{
    // "interactive=true" equals an existing entry ignoring case and is stored once, but the two
    // URL lines differ and both stay. Sorted, "URL=a" comes first, so lookup gives "a".
    LoadClientIniParams(TMemIniFile::FromText("[COMMON]\nInteractive=TRUE\nURL=b\n[SERVER]\ninteractive=true\nURL=a\n"));
    EXPECT_EQ(ClientIniParamEntries(), (QStringList{"Interactive=TRUE", "URL=a", "URL=b"}));
    EXPECT_EQ(GetClientIniParam("url"), "a");
}

TEST_F(ClientIniParamsFixture, MissingIniFileRaisesOpenErrorWithItsPath)
{
    IniFileName = FDir.FilePath("absent/Qeb2Clnt.ini");
    // Two attempts show a failed read is not cached as an empty table: the second lookup raises
    // the same error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            GetClientIniParam("ServerMode");
            FAIL() << "no error on attempt " << attempt;
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.ClassName(), "EFOpenError");
            EXPECT_TRUE(e.Message().startsWith("Cannot open file \"" + IniFileName + "\". ")) << e.Message().toStdString();
        }
    }
}

TEST_F(ClientIniParamsFixture, TableIsReadOnceUntilReset)
{
    IniFileName = FDir.Write("c.ini", "[SERVER]\nURL=first\n");
    EXPECT_EQ(GetClientIniParam("URL"), "first");
    // Rewriting the file changes nothing until the reset, because the table is read once and
    // cached.
    FDir.Write("c.ini", "[SERVER]\nURL=second\n");
    EXPECT_EQ(GetClientIniParam("URL"), "first");
    ResetClientIniParams();
    EXPECT_EQ(GetClientIniParam("URL"), "second");
}

TEST_F(ClientIniParamsFixture, EmptyIniFileNameGivesEmptyAnswers)
{
    IniFileName.clear();
    EXPECT_EQ(GetClientIniParam("ServerMode"), "");
}

// A connection ini written on Windows in a code page of its own names that code page: its values
// and the password digest follow it.
TEST(ClientIniCodePage, TheIniNamesThePeersCodePage)
{
    struct Case {
        const char* Name;
        QByteArray Ini;
        const char* CodePage; // after applying
        const char* Url;
    };
    // The first and last cases hold the same URL bytes, so an unknown CodePage name falls back to
    // windows-1251. UTF-8 text decodes correctly whatever name is given, while PeerCodePage still
    // reports that name.
    const Case cases[] = {
        {"default windows-1251", QByteArray("[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=http://\xF1\xE5\xF0\xE2\xE5\xF0/\r\n"),
         "windows-1251", "http://сервер/"},
        {"named KOI8-R", QByteArray("[SERVER]\r\nServerMode=HTTP\r\nCodePage=KOI8-R\r\n[HTTP]\r\nURL=http://\xD3\xC5\xD2\xD7\xC5\xD2/\r\n"),
         "KOI8-R", "http://сервер/"},
        {"UTF-8 whatever is named", QByteArray("[SERVER]\nServerMode=HTTP\nCodePage=KOI8-R\n[HTTP]\nURL=http://") + QStringLiteral("сервер").toUtf8() + "/\n",
         "KOI8-R", "http://сервер/"},
        {"unknown name", QByteArray("[SERVER]\r\nServerMode=HTTP\r\nCodePage=cp-none\r\n[HTTP]\r\nURL=http://\xF1\xE5\xF0\xE2\xE5\xF0/\r\n"),
         "windows-1251", "http://сервер/"},
    };
    const QString oldIni = IniFileName;
    for (const Case& c : cases) {
        TempFolder dir;
        IniFileName = dir.Write("Qeb2Clnt.ini", c.Ini);
        ResetClientIniParams();
        ApplyPeerCodePage();
        EXPECT_EQ(PeerCodePage(), c.CodePage) << c.Name;
        EXPECT_EQ(GetClientIniParam("URL"), c.Url) << c.Name;
        // The default is restored after every case so the applied code page does not leak into the
        // next case or later tests.
        SetPeerCodePage(DefaultPeerCodePage);
    }
    IniFileName = oldIni;
    ResetClientIniParams();
}
