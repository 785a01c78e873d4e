// A share update killed with SIGKILL after each step in turn: the next transaction in the
// program folder must leave it wholly old or wholly new.

#include "common/AppGlobals.h"
#include "engine/UpdateFromShare.h"
#include "files/UpdaterTransaction.h"
#include "platform/SpawnProcess.h"

#include "engine/ResourceListFixture.h"
#include "support/FolderSnapshot.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace {

// Writes the content through a truncating open, then sets mode and modification time only after
// close, so a later write cannot move the time again; the folder snapshots compare mode and time
// as well as content. A failed open ends only this helper through ASSERT_TRUE, not the calling
// test.
void WriteFile(const QString& AFolder, const QString& AName, const QByteArray& AContent, unsigned AMode, qint64 ATime)
{
    QFile file(AFolder + "/" + AName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(AContent);
    file.close();
    SetMode(file.fileName(), AMode);
    SetModificationTime(file.fileName(), ATime);
}

// The share's side: a.ocx matches the program folder's copy in content and time, b.OCX differs
// from the program's b.ocx in content, mode and the case of its extension, new.bpl and
// servintf.dll exist only here, and sub/form.bpl has a newer content and time.
void FillShare(const QString& AFolder)
{
    WriteFile(AFolder, "servintf.dll", "library", 0644, 1500000000);
    WriteFile(AFolder, "MainController.exe", "#!/bin/sh\necho new client\n", 0755, 1500000000);
    WriteFile(AFolder, "a.ocx", "same control", 0644, 1400000000);
    WriteFile(AFolder, "b.OCX", "changed control, new", 0600, 1500000000);
    WriteFile(AFolder, "new.bpl", "a package new in this version", 0644, 1500000000);
    QDir(AFolder).mkdir("sub");
    WriteFile(AFolder, "sub/form.bpl", "a form, new", 0644, 1500000000);
}

// The outdated program folder: dropped.bpl is read-only (0444) and, with sub/stray.bpl, has no
// counterpart on the share; Qeb2Clnt.ini falls outside the CLIENT masks of the built-in list. Each
// crash step starts from a fresh copy of this state.
void FillProgram(const QString& AFolder)
{
    WriteFile(AFolder, "MainController.exe", "#!/bin/sh\necho old client\n", 0755, 1400000000);
    WriteFile(AFolder, "a.ocx", "same control", 0644, 1400000000);
    WriteFile(AFolder, "b.ocx", "changed control, old", 0644, 1400000000);
    WriteFile(AFolder, "dropped.bpl", "a package the new version dropped", 0444, 1400000000);
    WriteFile(AFolder, "Qeb2Clnt.ini", "[server]", 0600, 1400000000);
    QDir(AFolder).mkdir("sub");
    WriteFile(AFolder, "sub/form.bpl", "a form, old", 0644, 1400000000);
    WriteFile(AFolder, "sub/stray.bpl", "a form the new version dropped", 0644, 1400000000);
}

// The client's resource list, or one whose masks cover every file of the root and of its
// sub-folders (so the transaction's own files would be listed if anything let them).
void UseMasks(const QByteArray& AMasks)
{
    // The child process starts with no parameter set, so one must exist before ResData is written.
    EnsureUpdaterParams();
    // Only emptiness is tested: any non-empty value, such as the suite's "catch-all", selects the
    // list with the two wide masks.
    if (AMasks.isEmpty())
        UpdaterParams->ResData = TUpdaterParams::BuiltInResData();
    else
        UpdaterParams->ResData = BuiltInResourceListWith("<ITEM PATH=\"*\"/><ITEM PATH=\"*\\*\"/>");
}

// Leftover ".~new" files are dropped from the snapshot, so a new version left by a killed run
// still counts as the old state as long as nothing else differs.
TFolderState Settled(const QString& AFolder)
{
    return FilterState(SnapshotFolder(AFolder), [](const QString& AKey) { return !AKey.endsWith(".~new"); });
}

// Runs in the child process only: the update, killed by the step hook at the chosen step.
TEST(ShareCrashChild, DISABLED_UpdateUntilKilled)
{
    // The step number arrives through the environment because the child is this same test binary
    // run with a filter; ASSERT_GT stops a run without the variable before the hook is installed.
    int killAt = qEnvironmentVariableIntValue("UPDATER_CRASH_STEP");
    ASSERT_GT(killAt, 0);
    // Statics, because the hook is a lambda without captures. With target 3, the third hook call
    // raises SIGKILL, so exactly two steps completed; SIGKILL cannot be caught, so no destructor
    // or flush runs after it.
    static int steps = 0;
    static int target = killAt;
    TUpdaterTransaction::SetStepHookForTesting([] {
        if (++steps == target)
            std::raise(SIGKILL);
    });
    ShowProgressWindow = false;
    UseMasks(qgetenv("UPDATER_CRASH_MASKS"));
    TUpdateFromShare engine(qEnvironmentVariable("UPDATER_CRASH_SHARE"), false,
                            qEnvironmentVariable("UPDATER_CRASH_PROGRAM"));
    // When the update calls the hook fewer than target times, it finishes and the child exits
    // normally; the parent takes that exit as the end of the step loop.
    engine.Update({"CLIENT"});
}

// Returns the raw waitpid status of the child, or -1 when no process could be started.
int RunChildUntilStep(int AStep, const QString& AShare, const QString& AProgram, const QByteArray& AMasks)
{
    qputenv("UPDATER_CRASH_MASKS", AMasks);
    qputenv("UPDATER_CRASH_STEP", QByteArray::number(AStep));
    qputenv("UPDATER_CRASH_SHARE", QFile::encodeName(AShare));
    qputenv("UPDATER_CRASH_PROGRAM", QFile::encodeName(AProgram));
    qint64 pid = SpawnProcess(QCoreApplication::applicationFilePath(),
                              {"--gtest_filter=ShareCrashChild.DISABLED_UpdateUntilKilled",
                               "--gtest_also_run_disabled_tests", "--gtest_brief=1"});
    // Only the step is unset here; the other three variables are overwritten by the next call.
    qunsetenv("UPDATER_CRASH_STEP");
    if (pid <= 0)
        return -1;
    int status = 0;
    waitpid(static_cast<pid_t>(pid), &status, 0);
    return status;
}

// Puts the built-in list back after each instance, so the catch-all list does not leak into later
// tests.
class ShareCrash : public testing::TestWithParam<QByteArray> {
protected:
    void TearDown() override { UseMasks(QByteArray()); }
};

TEST_P(ShareCrash, EveryKillLeavesTheFolderWhollyOldOrWhollyNew)
{
    TempFolder share;
    FillShare(share.Path());

    UseMasks(GetParam());
    TempFolder reference;
    FillProgram(reference.Path());
    // The update is run once in-process on a reference copy to learn the new state; ASSERT_NE
    // ensures it changes something, otherwise every outcome would match both states and the test
    // would prove nothing.
    const TFolderState oldState = Settled(reference.Path());
    ShowProgressWindow = false;
    TUpdateFromShare(share.Path(), false, reference.Path()).Update({"CLIENT"});
    const TFolderState newState = Settled(reference.Path());
    ASSERT_NE(oldState, newState);

    int oldOutcomes = 0;
    int newOutcomes = 0;
    bool finished = false;
    // Kill points run from 1 upwards until a child finishes without being killed; 199 bounds the
    // loop if the hook keeps firing.
    for (int step = 1; step < 200 && !finished; ++step) {
        TempFolder program;
        FillProgram(program.Path());
        int status = RunChildUntilStep(step, share.Path(), program.Path(), GetParam());
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the update failed at step " << step;
            finished = true;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        }
        // Opening and freeing a transaction on the folder is the "next transaction" that has to
        // settle what the killed run left, before the folder is judged.
        TUpdaterTransaction::GlobalInitInstance(program.Path());
        TUpdaterTransaction::GlobalFreeInstance();
        TFolderState settled = Settled(program.Path());
        if (settled == oldState) {
            ++oldOutcomes;
        } else {
            ASSERT_EQ(settled, newState) << "killed after step " << step << ": neither old nor new";
            ++newOutcomes;
        }
        // The run that was never killed must have ended on the new version.
        EXPECT_TRUE(!finished || settled == newState);

        // Nothing is lost: the next update brings the folder to the new version.
        TUpdateFromShare(share.Path(), false, program.Path()).Update({"CLIENT"});
        // A full snapshot, not Settled, so this check also fails if any ".~new" is left behind.
        ASSERT_EQ(SnapshotFolder(program.Path()), newState) << "after a kill at step " << step;
    }
    EXPECT_TRUE(finished);
    // At least six old outcomes and two new ones show that the kill points fell on both sides of
    // the commit, not on one side only.
    EXPECT_GT(oldOutcomes, 5);
    EXPECT_GT(newOutcomes, 1);
}

// Two instances, one with the client's list and one with the catch-all masks, named ClientList and
// CatchAll through the name generator.
INSTANTIATE_TEST_SUITE_P(Masks, ShareCrash, testing::Values(QByteArray(), QByteArray("catch-all")),
                         [](const testing::TestParamInfo<QByteArray>& AInfo) {
                             return AInfo.param.isEmpty() ? std::string("ClientList") : std::string("CatchAll");
                         });

} // namespace
