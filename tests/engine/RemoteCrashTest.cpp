// The update from the server killed with SIGKILL: after every step of the transaction in turn,
// and in the middle of a download. The next transaction in the program folder leaves it wholly
// old or wholly new, and the next update completes it.

#include "files/UpdaterTransaction.h"
#include "platform/SpawnProcess.h"

#include "engine/RemoteUpdateFixture.h"
#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace {

// Runs in the child process only: the update, killed by the step hook at the chosen step (0:
// never; the parent kills it).
TEST(RemoteCrashChild, DISABLED_UpdateUntilKilled)
{
    static int steps = 0;
    static const int target = qEnvironmentVariableIntValue("UPDATER_CRASH_STEP");
    if (target > 0) {
        TUpdaterTransaction::SetStepHookForTesting([] {
            if (++steps == target)
                std::raise(SIGKILL);
        });
    }
    ShowProgressWindow = false;
    EnsureUpdaterParams();
    UpdaterParams->ResData = RemoteResourceList();
    ConnectTo(*GlobalServer, qEnvironmentVariable("UPDATER_CRASH_URL"), qEnvironmentVariable("UPDATER_CRASH_KEYS"));
    TUpdateFromServer engine(qEnvironmentVariable("UPDATER_CRASH_PROGRAM"));
    engine.Update(engine.GetResourceNames());
    GlobalServer->Done();
}

// AKeys: the child's "SERVER" section.
qint64 SpawnChild(int AStep, const QString& AUrl, const QString& AProgram, const QString& AKeys = QString())
{
    qputenv("UPDATER_CRASH_STEP", QByteArray::number(AStep));
    qputenv("UPDATER_CRASH_KEYS", AKeys.toUtf8());
    qputenv("UPDATER_CRASH_URL", AUrl.toUtf8());
    qputenv("UPDATER_CRASH_PROGRAM", QFile::encodeName(AProgram));
    const qint64 pid = SpawnProcess(QCoreApplication::applicationFilePath(),
        {"--gtest_filter=RemoteCrashChild.DISABLED_UpdateUntilKilled", "--gtest_also_run_disabled_tests", "--gtest_brief=1"});
    qunsetenv("UPDATER_CRASH_STEP");
    return pid;
}

int WaitChild(qint64 APid)
{
    int status = 0;
    waitpid(static_cast<pid_t>(APid), &status, 0);
    return status;
}

class RemoteCrash : public RemoteUpdateFixture {
protected:
    void SetUp() override
    {
        RemoteUpdateFixture::SetUp();
        TempFolder reference;
        FillProgram(reference.Path());
        OldState = Settled(reference.Path());
        NewState = ExpectedAfterUpdate(Reference.Path(), reference.Path());
    }

    // What the next run finds once the journal is settled; then that run completes the update.
    void CheckSettlesAndCompletes(const QString& AProgram, const std::string& AWhen, bool* AWasNew = nullptr)
    {
        TUpdaterTransaction::GlobalInitInstance(AProgram);
        TUpdaterTransaction::GlobalFreeInstance();
        const TFolderState settled = Settled(AProgram);
        if (settled != OldState) {
            ASSERT_EQ(settled, NewState) << AWhen << ": neither old nor new";
        }
        if (AWasNew)
            *AWasNew = settled == NewState;
        TUpdateFromServer engine(AProgram);
        engine.Update(engine.GetResourceNames());
        ASSERT_EQ(SnapshotFolder(AProgram), NewState) << "the run after " << AWhen;
    }

    TFolderState OldState;
    TFolderState NewState;
};

TEST_F(RemoteCrash, KillAfterEveryStepLeavesTheFolderWhollyOldOrWhollyNew)
{
    StartServer();
    int oldOutcomes = 0;
    int newOutcomes = 0;
    bool finished = false;
    for (int step = 1; step < 100 && !finished; ++step) {
        TempFolder program;
        FillProgram(program.Path());
        const int status = WaitChild(SpawnChild(step, Server->Url(), program.Path()));
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the update failed at step " << step;
            finished = true;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        }
        bool wasNew = false;
        CheckSettlesAndCompletes(program.Path(), "a kill after step " + std::to_string(step), &wasNew);
        (wasNew ? newOutcomes : oldOutcomes)++;
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(oldOutcomes, 5);
    EXPECT_GE(newOutcomes, 1);
}

TEST_F(RemoteCrash, KillInTheMiddleOfADownloadIsResumedByTheNextRun)
{
    // Slow chunks one at a time, so the kill falls inside core.bpl (four chunks), which comes
    // first: a window would ask for all four at once, and they would come together.
    StartServer("on=CLIENTUPDATE/get_file do=delay ms=300");
    const qint64 pid = SpawnChild(0, Server->Url(), Program.Path(), OneAtATime);
    QElapsedTimer timer;
    timer.start();
    // The requests counted at the server include the first chunks of the next files asked for
    // ahead: the file on disk is what shows the download under way.
    while (QFileInfo(Program.FilePath("core.bpl.~new")).size() < 100000 && timer.elapsed() < 20000)
        QThread::msleep(20);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    const int status = WaitChild(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the update ended before the kill";
    EXPECT_GE(QFileInfo(Program.FilePath("core.bpl.~new")).size(), 100000);

    CheckSettlesAndCompletes(Program.Path(), "a kill in a download");
    EXPECT_TRUE(LogHas("Resuming core.bpl at "));
}

} // namespace
