// What the server's program answers the person who starts it: its options on request, and for
// a bad command line or an address it cannot take, one line with the reason and where to look,
// never the whole usage that would swamp a service's journal.

#include "support/AppServerProcess.h"
#include "support/PublisherKey.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct TCommandLine {
    const char* Name;
    QStringList Arguments; // "PORT" stands for the port a running server holds
    int ExitCode;
    const char* Output; // a part of standard output; may be empty
    const char* Error;  // a part of standard error; empty: nothing on it
};

void PrintTo(const TCommandLine& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class AppServerCommandLine : public testing::TestWithParam<TCommandLine> {};

TEST_P(AppServerCommandLine, AnswersInOneLineWithTheReason)
{
    const TCommandLine& c = GetParam();
    TempFolder root;
    root.Write("a.bpl", "a");
    std::unique_ptr<AppServerProcess> holder;
    QString port;
    QStringList arguments;
    for (QString argument : c.Arguments) {
        if (argument.contains("PORT")) {
            if (!holder)
                holder = std::make_unique<AppServerProcess>(root.Path());
            port = QString::number(holder->Port());
            argument.replace("PORT", port);
        }
        arguments << argument.replace("ROOT", root.Path());
    }
    QProcess process;
    process.start(AppServerProcess::ExecutablePath(), arguments);
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), c.ExitCode) << err.toStdString();
    EXPECT_TRUE(out.contains(QString::fromUtf8(c.Output))) << out.toStdString();
    if (*c.Error) {
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.Error).replace("PORT", port))) << err.toStdString();
        EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
        EXPECT_TRUE(err.contains("appserver --help")) << err.toStdString();
    } else {
        EXPECT_EQ(err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AppServerCommandLine,
    testing::Values(TCommandLine{"Help", {"--help"}, 0, "--root DIR", ""},
        TCommandLine{"UnknownOption", {"--root", "ROOT", "--rot", "x"}, 2, "", "Unknown option \"--rot\""},
        TCommandLine{"NoRoot", {"--listen", "127.0.0.1:0"}, 2, "", "--root is required"},
        TCommandLine{"TakenPort", {"--root", "ROOT", "--listen", "127.0.0.1:PORT"}, 2, "",
            "Cannot listen on 127.0.0.1:PORT: address already in use"},
        TCommandLine{"UnknownHost", {"--root", "ROOT", "--listen", "no-such-host.invalid:0"}, 2, "",
            "Cannot listen on no-such-host.invalid:0: "}),
    [](const testing::TestParamInfo<TCommandLine>& AInfo) { return std::string(AInfo.param.Name); });

// A published file that no resource's mask covers never reaches a client while both sides
// report success: the server says so when it starts, and the signing step when it signs, by
// name; the signing step, run as root as often as not, also names the files that the
// service's own user could not read.
TEST(AppServerPublishedFolder, TheServerAndTheSigningStepNameTheFilesNoClientGets)
{
    TempFolder root;
    root.Write("MAINCONTROLLER.EXE", "client");
    root.Write("forms.bpl", "forms");
    root.Write("modules/accounts.bpl", "accounts");
    root.Write("notes.txt", "notes");
    ASSERT_TRUE(QFile::setPermissions(root.FilePath("forms.bpl"), QFile::ReadOwner | QFile::WriteOwner));
    root.Write("x\n2026-12-18 forged\x1b[2J.txt", "a name that would forge a line");
    const char* uncovered = "3 published file(s) never sent to any client, as no resource's mask covers them "
                            "(see --resources): modules\\accounts.bpl, notes.txt, x\\x0A2026-12-18 forged\\x1B[2J.txt";
    {
        AppServerProcess server(root.Path()); // the built-in list: the root's files only
        const QString log = server.Log();
        EXPECT_TRUE(log.contains(QString::fromUtf8(uncovered))) << log.toStdString();
        EXPECT_FALSE(log.contains("other users may not read")) << log.toStdString();
    }
    TempFolder keys;
    const PublisherKey publisher(keys.Path());
    QString output;
    ASSERT_EQ(RunSigningStep(root.Path(), publisher.PrivateKeyFile(), {"--valid-days", "3650"}, &output), 0)
        << output.toStdString();
    EXPECT_TRUE(output.contains(QString::fromUtf8(uncovered))) << output.toStdString();
    EXPECT_TRUE(output.contains("1 published file(s) other users may not read, so a server running as its own user "
                                "cannot send them (chmod a+r): forms.bpl"))
        << output.toStdString();

    // A folder whose every file a client gets says nothing.
    ASSERT_TRUE(QFile::remove(root.FilePath("notes.txt")));
    ASSERT_TRUE(QFile::remove(root.FilePath("x\n2026-12-18 forged\x1b[2J.txt")));
    ASSERT_TRUE(QFile::remove(root.FilePath("modules/accounts.bpl")));
    AppServerProcess whole(root.Path());
    EXPECT_FALSE(whole.Log().contains("never sent")) << whole.Log().toStdString();
}

} // namespace
