/*
 * Tests the part of the update engine that every engine shares: picking the first reachable folder
 * from a semicolon-separated list, moving a file to its ".~del" name under the updater
 * transaction, reading resource masks, and building and starting the updater's command line.
 * TCoreEngine gives the two abstract operations empty bodies, so the shared part can be built
 * alone. The start tests run a shell script named "updater.exe" that writes each argument it gets
 * on its own line to a ".args" file beside it. The test then compares those arguments exactly and
 * checks that shell syntax inside them never ran.
 */
#include "common/ENError.h"
#include "engine/UpdateEngine.h"
#include "files/UpdaterTransaction.h"
#include "platform/SpawnProcess.h"

#include "engine/ResourceListFixture.h"
#include "support/ChildProcess.h"
#include "support/FolderSnapshot.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

TEST(LookupPath, ReturnsTheFirstReachableEntryAsWritten)
{
    TempFolder dir;
    dir.Write("my share/servintf.dll", "x");
    dir.Write("second/servintf.dll", "x");
    QString missing = dir.FilePath("missing");
    QString quoted = "\"" + dir.FilePath("my share") + "/\"";
    // The list holds a missing entry and then a quoted one, with blanks around the separator. The
    // quoted entry is reachable, so its text comes back without the quotes and with its trailing
    // slash, and the later entry is never used.
    EXPECT_EQ(TUpdateEngine::LookupPath(missing + " ; " + quoted + ";" + dir.FilePath("second"), true),
              dir.FilePath("my share") + "/");
    // Unquoted, the blank splits the name into two unreachable entries.
    EXPECT_EQ(TUpdateEngine::LookupPath(dir.FilePath("my share") + ";" + dir.FilePath("second"), false),
              dir.FilePath("second"));
}

TEST(LookupPath, NoReachableEntryGivesEmptyOrTheError)
{
    TempFolder dir;
    QString list = dir.FilePath("x") + "; " + dir.FilePath("y");
    // With false an empty list of reachable entries gives an empty string, and with true the same
    // list throws ENError with code -1.
    EXPECT_EQ(TUpdateEngine::LookupPath(list, false), QString());
    try {
        TUpdateEngine::LookupPath(list, true);
        FAIL() << "no error";
    } catch (const ENError& E) {
        EXPECT_EQ(E.Message(), "Ни один путь из списка " + list + " не доступен. ");
        EXPECT_EQ(E.Code(), -1);
    }
}

TEST(RenameToDeleted, ReplacesAStaleOldVersionAndRecordsTheMove)
{
    TempFolder dir;
    QString file = dir.Write("a.ocx", "current");
    dir.Write("a.ocx.~del", "stale from an earlier run");
    // RenameToDeleted records its move in the global transaction, so the instance must exist
    // first, and rolling back undoes the move.
    TUpdaterTransaction::GlobalInitInstance();
    TUpdateEngine::RenameToDeleted(file);
    EXPECT_FALSE(dir.Exists("a.ocx"));
    EXPECT_EQ(dir.Read("a.ocx.~del"), "current");
    TUpdaterTransaction::GlobalRollbackChanges();
    TUpdaterTransaction::GlobalFreeInstance();
    EXPECT_EQ(dir.Read("a.ocx"), "current");
    // The rollback leaves no ".~del" behind, so the stale file that was replaced does not come
    // back.
    EXPECT_FALSE(dir.Exists("a.ocx.~del"));

    // A missing file is nothing to move.
    TUpdateEngine::RenameToDeleted(dir.FilePath("missing"));
    EXPECT_FALSE(dir.Exists("missing.~del"));
}

// The common part alone; the engines' own operations play no role here.
struct TCoreEngine : TUpdateEngine {
    using TUpdateEngine::TUpdateEngine;
    bool NeedUpdate() override { return false; }
    void Update(const QStringList&) override {}
};

TEST(UpdateEngine, ResourceMasksFollowTheDocumentOnceEach)
{
    EnsureUpdaterParams();
    TempFolder dir;
    TCoreEngine engine(dir.Path());
    EXPECT_EQ(engine.GetResourceNames(), (QStringList{"UPDATER", "CLIENT"}));
    EXPECT_EQ(engine.GetResourceMasks({"CLIENT"}),
              (QStringList{"MAINCONTROLLER.EXE", "*.OCX", "KILLCACHE.BAT", "*.BPL"}));
    // Names match in any case, and the masks come in the document's resource order, not the order
    // asked for.
    EXPECT_EQ(engine.GetResourceMasks({"client", "Updater"}),
              (QStringList{"UPDATER.EXE", "MAINCONTROLLER.EXE", "*.OCX", "KILLCACHE.BAT", "*.BPL"}));
    EXPECT_EQ(engine.GetResourceMasks({"UNKNOWN"}), QStringList());
    EXPECT_EQ(engine.ExePath(), dir.Path() + "/");
}

TEST(StartUpdater, HandsOverTheCallersSwitchesAndItsProcessNumber)
{
    // The order is the caller's switches, "/ROOTPROCESS:<pid>", then "/UPDATEMODE" only when not
    // interactive, then the engine's parameters when they are not empty.
    EXPECT_EQ(TUpdateEngine::UpdaterArguments({"/INI:a b.ini"}, 42, true, QString()),
              (QStringList{"/INI:a b.ini", "/ROOTPROCESS:42"}));
    EXPECT_EQ(TUpdateEngine::UpdaterArguments({}, 7, false, "/UPDATESHAREPATH:/mnt/my share"),
              (QStringList{"/ROOTPROCESS:7", "/UPDATEMODE", "/UPDATESHAREPATH:/mnt/my share"}));
}

TEST(StartUpdater, ArgumentsReachTheProgramUntouchedByAnyShell)
{
    TempFolder dir;
    QString program = dir.Write("updater.exe", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n");
    SetMode(program, 0755);
    // Blanks, "$(...)", backquotes and quotes would change the argument list or run commands if a
    // shell parsed them.
    QStringList arguments{"/UPDATESHAREPATH:/mnt/a b;$(touch pwned)", "`id`", "'q'"};
    qint64 pid = SpawnProcess(program, arguments);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(static_cast<pid_t>(pid), &status, 0), pid);
    EXPECT_EQ(QString::fromUtf8(dir.Read("updater.exe.args")).split('\n', Qt::SkipEmptyParts), arguments);
    EXPECT_FALSE(dir.Exists("pwned"));
    // A program that cannot be started gives -1, not a process number.
    EXPECT_EQ(SpawnProcess(dir.FilePath("missing"), {}), -1);
}

// The real hand-over: a client run from a folder starts that folder's "updater.exe" with its own
// switches, its process number, the update mode unless interactive, and the engine's parameters.
TEST(StartUpdater, StartsTheUpdaterOfTheProgramFolderWithTheHandedOverArguments)
{
    struct Row {
        bool Interactive;
        QString EngineParams;
        QStringList Switches;
        QStringList After; // what follows "/ROOTPROCESS:<pid>"
    };
    const std::vector<Row> rows{
        {true, QString(), {"/INI:a b.ini"}, {}},
        {false, "/UPDATESHAREPATH:/mnt/my share", {}, {"/UPDATEMODE", "/UPDATESHAREPATH:/mnt/my share"}},
        {false, QString(), {"/PREFIX:x", "$(touch pwned)"}, {"/UPDATEMODE"}},
    };
    TempFolder dir;
    QString client = dir.FilePath("MainController");
    // The helper is copied under the client's name, so the folder it runs from also holds
    // "updater.exe".
    ASSERT_TRUE(QFile::copy(START_UPDATER_HELPER, client));
    SetMode(client, 0755);
    SetMode(dir.Write("updater.exe", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"), 0755);
    for (const Row& row : rows) {
        QProcessEnvironment environment;
        environment.insert("UPDATER_INTERACTIVE", row.Interactive ? "1" : "0");
        environment.insert("UPDATER_ENGINE_PARAMS", row.EngineParams);
        ChildProcess child(client, row.Switches, environment);
        // The helper's own process number is the one the updater must get in "/ROOTPROCESS".
        qint64 pid = child.Pid();
        ASSERT_EQ(child.WaitForExit(), 0) << child.ErrorOutput().toStdString();
        QStringList expected = row.Switches;
        expected << "/ROOTPROCESS:" + QString::number(pid) << row.After;
        EXPECT_EQ(QString::fromUtf8(dir.Read("updater.exe.args")).split('\n', Qt::SkipEmptyParts), expected);
        // Removed so that the next row cannot pass by reading this row's arguments.
        QFile::remove(dir.FilePath("updater.exe.args"));
    }
    EXPECT_FALSE(dir.Exists("pwned"));
}

} // namespace
