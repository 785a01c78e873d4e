// The update run with a recording engine: which engine a kind chooses, which resources it
// updates, what the user is told, the wait for the client and the restart of the client.

#include "launch/UpdateRun.h"

#include "common/AppGlobals.h"
#include "common/ENError.h"
#include "common/VisibleText.h"
#include "launch/Switches.h"
#include "platform/SettingsStore.h"
#include "params/UpdaterParams.h"
#include "platform/Exceptions.h"
#include "platform/TerminationSignals.h"

#include "support/LogFixture.h"
#include "support/QtPrinters.h"
#include "support/RaisedError.h"
#include "support/RecordingMessageBox.h"
#include "support/TempFolder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace {

// One ChooseSharePath case. It gives the update kind, whether the run is silent, the path handed
// over by switch (empty for none) and the path expected back.
struct ShareCase {
    const char* Name;
    int Kind;
    bool UpdateMode;
    const char* SwitchPath;
    const char* Expected;
};

class SharePathChoice : public testing::TestWithParam<ShareCase> {};

TEST_P(SharePathChoice, TheKindChoosesTheSource)
{
    const ShareCase& c = GetParam();
    int lookups = 0;
    // The arguments are the kind, the mode, the configured path, the path list and the switch
    // path. The lookup counts its calls, checks the list it gets and always picks "/mnt/b".
    QString path = ChooseSharePath(c.Kind, c.UpdateMode, "/mnt/path", "/mnt/a;/mnt/b", c.SwitchPath, [&](const QString& AList) {
        ++lookups;
        EXPECT_EQ(AList, "/mnt/a;/mnt/b");
        return QStringLiteral("/mnt/b");
    });
    EXPECT_EQ(path, c.Expected);
    // The list is searched only interactively and only without a handed-over path.
    EXPECT_EQ(lookups, c.Kind == 4 && !c.UpdateMode && !*c.SwitchPath ? 1 : 0);
}

// The cases show that kind 1 returns the configured path. Kinds 2, 3 and 0 return empty, kind 2
// even with a switch path. Kind 4 prefers the switch path; without one it searches the list in an
// interactive run and returns empty in a silent one. The lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SharePathChoice,
    testing::Values(ShareCase{"Share", 1, true, "", "/mnt/path"}, ShareCase{"Remote", 2, false, "/mnt/x", ""},
                    ShareCase{"AsServerSays", 3, true, "", ""},
                    ShareCase{"ListSilentWithoutSwitch", 4, true, "", ""},
                    ShareCase{"ListSilentWithSwitch", 4, true, "/mnt/x", "/mnt/x"},
                    ShareCase{"ListInteractive", 4, false, "", "/mnt/b"},
                    ShareCase{"ListInteractiveWithSwitch", 4, false, "/mnt/x", "/mnt/x"},
                    ShareCase{"None", 0, false, "", ""}),
    [](const testing::TestParamInfo<ShareCase>& AInfo) { return std::string(AInfo.param.Name); });

// Stands in for the engine. It reports Names as its resources, records each call in Calls, and
// throws an ENError from the first step whose text starts with FailIn. NeedUpdate always answers
// true, so every run reaches the update.
class TRecordingEngine : public IUpdateEngine {
public:
    QStringList Names;
    QStringList Calls;
    QString FailIn;
    // Run inside Update, as a signal arriving during the update would.
    std::function<void()> DuringUpdate;

    QStringList GetResourceNames() override { return Names; }
    void BeginUpdate() override { Step("BeginUpdate"); }
    void EndUpdate() override { Step("EndUpdate"); }
    bool NeedUpdate() override { return true; }
    void Update(const QStringList& AResNames) override
    {
        // DuringUpdate runs before the step is recorded, so a termination request raised there is
        // already pending when the update returns and EndUpdate follows.
        if (DuringUpdate)
            DuringUpdate();
        Step("Update " + AResNames.join(','));
    }
    QString GetEngineParams() override { return {}; }

private:
    // The call is recorded before the check, so a failing step still shows in Calls. Since
    // startsWith is used, FailIn "Update" matches "Update INI,..." but not "BeginUpdate".
    void Step(const QString& ACall)
    {
        Calls << ACall;
        if (!FailIn.isEmpty() && ACall.startsWith(FailIn))
            throw ENError(QStringLiteral("Не удалось скопировать файл: a.bpl"), QStringLiteral("details"));
    }
};

class UpdateRunTest : public LogFixture {
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        // Both settings hives go to files in a temporary folder, so the run touches no real
        // settings. TearDown resets the file names to empty.
        TSettingsStore::SetHiveFileName(TSettingsHive::shCurrentUser, FStore.FilePath("user.store"));
        TSettingsStore::SetHiveFileName(TSettingsHive::shLocalMachine, FStore.FilePath("machine.store"));
        FSavedRegPath = RegPath;
        FSavedSwitches = SwitchList();
        FSavedClient = ClientExeName;
        RegPath = QStringLiteral("\\Software\\Orvel\\Test\\");
        // Init is paired with Done in TearDown, and the tests reach the parameters through
        // UpdaterParams.
        TUpdaterParams::Init();
        FEngine = std::make_shared<TRecordingEngine>();
        // Both "UPDATER" and "Updater" are listed, so the runs can show that only the exact
        // spelling is skipped.
        FEngine->Names = {"INI", "UPDATER", "CLIENT", "Updater"};
        // A short wait step keeps the waits quick. TearDown sets it back to 0.
        SetWaitStepMsForTesting(5);
        SetClientFolderForTesting(FClient.Path());
        // The client: a script that writes the arguments it was started with.
        ClientExeName = QStringLiteral("MainController.exe");
        // The script writes each argument on its own line into its own name plus ".args", so
        // ClientArguments can read back how the client was restarted.
        QString script = FClient.Write(ClientExeName, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override
    {
        SetWaitStepMsForTesting(0);
        SetClientFolderForTesting(QString());
        ClientExeName = FSavedClient;
        SetSwitchList(FSavedSwitches);
        TUpdaterParams::Done();
        RegPath = FSavedRegPath;
        TSettingsStore::SetHiveFileName(TSettingsHive::shCurrentUser, QString());
        TSettingsStore::SetHiveFileName(TSettingsHive::shLocalMachine, QString());
        LogFixture::TearDown();
    }

    TUpdateEngineFactory Factory()
    {
        // Captures the share path and the shared-use flag the run passes, then returns the same
        // recording engine each time. FSharePath starts as "unset", so a run that never calls the
        // factory shows up.
        return [this](const QString& ASharePath, bool AExShare) {
            FSharePath = ASharePath;
            FExShare = AExShare;
            return FEngine;
        };
    }

    // The arguments the restarted client received; empty when it was not started.
    QStringList ClientArguments()
    {
        QString file = FClient.FilePath(ClientExeName + ".args");
        // Polls up to 200 times at 10 ms for the file to appear, then waits 20 ms more so a script
        // that is still writing can finish.
        for (int i = 0; i < 200 && !QFile::exists(file); ++i)
            QThread::msleep(10);
        QThread::msleep(20);
        return QString::fromUtf8(FClient.Read(ClientExeName + ".args")).split('\n', Qt::SkipEmptyParts);
    }

    QString FSavedRegPath;
    QStringList FSavedSwitches;
    QString FSavedClient;
    // The log's text in the locale's codeset.
    QString LogText() const { return QString::fromLocal8Bit(LogBytes()); }
    // Checks at once without waiting, so it only means something after a run that has already
    // returned.
    bool ClientArgumentsAbsent() const { return !FClient.Exists(ClientExeName + ".args"); }

    TempFolder FStore;
    TempFolder FClient;
    std::shared_ptr<TRecordingEngine> FEngine;
    QString FSharePath = "unset";
    bool FExShare = false;
};

TEST_F(UpdateRunTest, AnInteractiveRunUpdatesEveryRequiredResourceButTheUpdater)
{
    RecordingMessageBox boxes;
    SetSwitchList({});
    // Kind 1 takes the configured path, so the factory gets "/mnt/share/client" and a false
    // shared-use flag.
    UpdaterParams->Set_UpdateKind(1);
    UpdaterParams->SetPath("/mnt/share/client");
    RunUpdate(true, Factory());
    EXPECT_EQ(FSharePath, "/mnt/share/client");
    EXPECT_FALSE(FExShare);
    // Only the exact "UPDATER" is left out; another spelling is updated like any resource.
    EXPECT_EQ(FEngine->Calls, (QStringList{"BeginUpdate", "Update INI,CLIENT,Updater", "EndUpdate"}));
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].Text, "Процесс обновления завершен");
    EXPECT_EQ(boxes.Boxes()[0].Flags & mbIconMask, mbIconInformation);
    EXPECT_TRUE(ClientArgumentsAbsent());
    QString log = LogText();
    // "Controller stopping..." must come before "Update kind: 1". The EXPECT_GE below also
    // requires the first line to be found, since an indexOf of -1 would pass this check trivially.
    EXPECT_LT(log.indexOf(" Controller stopping...\r\n"), log.indexOf(" Update kind: 1\r\n")) << log.toStdString();
    EXPECT_GE(log.indexOf(" Controller stopping...\r\n"), 0);
}

TEST_F(UpdateRunTest, AFailedInteractiveRunReportsEndsTheUpdateAndRaises)
{
    RecordingMessageBox boxes;
    SetSwitchList({});
    UpdaterParams->Set_UpdateKind(2);
    // The Update step throws. EndUpdate still runs, and the report box is shown before RunUpdate
    // throws again.
    FEngine->FailIn = "Update";
    EXPECT_THROW(RunUpdate(true, Factory()), ENError);
    // Kind 2 passes an empty share path to the factory.
    EXPECT_EQ(FSharePath, "");
    EXPECT_EQ(FEngine->Calls.last(), "EndUpdate");
    // The report is a fixed lead, then "\n\r", then the error's message.
    const QString report = "Ошибка в процессе обновления. \n\rТекст ошибки: Не удалось скопировать файл: a.bpl";
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].Text, report);
    EXPECT_EQ(boxes.Boxes()[0].Flags & mbIconMask, mbIconError);
    // The log writes the report's line breaks as indented continuation lines.
    EXPECT_TRUE(LogText().contains(VisibleText(report, TLineBreaks::Indent))) << LogText().toStdString();
}

TEST_F(UpdateRunTest, ASilentRunRestartsTheClientAfterSuccessAndAfterFailure)
{
    // A silent run shows no box on success and one on failure. Either way the client restarts with
    // the list minus "/UPDATEMODE", plus "/AFTERUPDATE".
    for (bool fail : {false, true}) {
        RecordingMessageBox boxes;
        QFile::remove(FClient.FilePath(ClientExeName + ".args"));
        SetSwitchList({"/INI:/etc/client/Qeb2Clnt.ini", "/UPDATEMODE", "/ROOTPROCESS:0", "/UPDATESHAREPATH:/mnt/x"});
        UpdaterParams->Set_UpdateKind(4);
        // An empty FailIn turns failure off, and Calls is cleared so each pass starts fresh.
        FEngine->FailIn = fail ? "BeginUpdate" : "";
        FEngine->Calls.clear();
        RunUpdate(false, Factory());
        // With kind 4, a silent run and /UPDATESHAREPATH given, the switch path is used and the
        // factory gets true for shared use.
        EXPECT_EQ(FSharePath, "/mnt/x");
        EXPECT_TRUE(FExShare);
        EXPECT_EQ(boxes.Boxes().size(), fail ? 1 : 0) << "no success box in silent mode";
        EXPECT_EQ(ClientArguments(),
                  (QStringList{"/INI:/etc/client/Qeb2Clnt.ini", "/ROOTPROCESS:0", "/UPDATESHAREPATH:/mnt/x", "/AFTERUPDATE"}))
            << fail;
    }
}

// The session ends (SIGTERM, SIGHUP) while the update completes its commit: the update stands,
// but nobody is there for a box, and a client started now would be killed with the session.
TEST_F(UpdateRunTest, ARunTheSessionEndsDuringStartsNoClientAndShowsNoBox)
{
    for (bool interactive : {false, true}) {
        RecordingMessageBox boxes;
        SetSwitchList(interactive ? QStringList{} : QStringList{"/UPDATEMODE", "/ROOTPROCESS:0"});
        UpdaterParams->Set_UpdateKind(2);
        // The request is raised inside Update, after BeginUpdate. The run still ends the update,
        // but shows no box, starts no client and logs why.
        FEngine->DuringUpdate = [] { TerminationSignals::RequestForTesting(); };
        RunUpdate(interactive, Factory());
        // The request belongs to the whole process, so it is cleared before the next pass and
        // before later tests.
        TerminationSignals::ClearRequestForTesting();
        EXPECT_EQ(FEngine->Calls.last(), "EndUpdate") << interactive;
        EXPECT_TRUE(boxes.Boxes().isEmpty()) << interactive;
        EXPECT_TRUE(ClientArgumentsAbsent()) << interactive;
        EXPECT_TRUE(LogText().contains("Update run stopped: the session ends")) << interactive;
    }
}

TEST_F(UpdateRunTest, WithoutOtherSwitchesTheClientGetsOnlyAfterUpdate)
{
    SetSwitchList({"/UPDATEMODE"});
    // RestartClient is called without a run. "/UPDATEMODE" is dropped and "/AFTERUPDATE" added,
    // leaving only the latter.
    RestartClient();
    EXPECT_EQ(ClientArguments(), QStringList{"/AFTERUPDATE"});
}

TEST_F(UpdateRunTest, TheWaitForTheClientEndsWithItOrFailsAfterItsSteps)
{
    QProcess client;
    client.start("sleep", {"0.3"});
    ASSERT_TRUE(client.waitForStarted());
    SetSwitchList({QStringLiteral("/ROOTPROCESS:%1").arg(client.processId())});
    // With 100 ms steps the wait outlasts the 0.3 s sleep, so it ends when the process ends, well
    // within the 5 s bound.
    SetWaitStepMsForTesting(100);
    QElapsedTimer timer;
    timer.start();
    WaitRootProcess();
    EXPECT_LT(timer.elapsed(), 5000);
    client.waitForFinished();

    QProcess stubborn;
    stubborn.start("sleep", {"30"});
    ASSERT_TRUE(stubborn.waitForStarted());
    SetSwitchList({QStringLiteral("/ROOTPROCESS:%1").arg(stubborn.processId())});
    // With 2 ms steps the steps run out long before the 30 s sleep ends, so WaitRootProcess throws
    // with this message.
    SetWaitStepMsForTesting(2);
    EXPECT_EQ(MessageOf([] { WaitRootProcess(); }), "Не дождались завершения родительского процесса");
    stubborn.kill();
    stubborn.waitForFinished();

    // A process that is gone, or none at all, is not waited for.
    SetSwitchList({QStringLiteral("/ROOTPROCESS:%1").arg(client.processId())});
    WaitRootProcess();
    SetSwitchList({});
    WaitRootProcess();
}

TEST_F(UpdateRunTest, ARootProcessThatIsNotANumberFailsTheRunLikeAnyError)
{
    RecordingMessageBox boxes;
    // "12x" is not a number, so reading the root process fails before the engine is called. The
    // silent run reports it in one box.
    SetSwitchList({"/ROOTPROCESS:12x", "/UPDATEMODE"});
    RunUpdate(false, Factory());
    ASSERT_EQ(boxes.Boxes().size(), 1);
    EXPECT_EQ(boxes.Boxes()[0].Text, "Ошибка в процессе обновления. \n\rТекст ошибки: '12x' is not a valid integer value");
    EXPECT_TRUE(FEngine->Calls.isEmpty());
    // The client still restarts, and the bad "/ROOTPROCESS:12x" is passed on unchanged.
    EXPECT_EQ(ClientArguments(), (QStringList{"/ROOTPROCESS:12x", "/AFTERUPDATE"}));
}

} // namespace
