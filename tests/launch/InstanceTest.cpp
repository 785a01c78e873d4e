/*
 * Tests the single-instance machinery: the mutex name built from AppName and Prefix, seeing
 * another process that holds that mutex, the activation message that restores a minimized window,
 * and how an updater process ends on a session signal. The fixture saves the global AppName,
 * Prefix and switch list, points XDG_RUNTIME_DIR at a private temporary folder so named objects
 * are created there, and restores everything after FinalizeInstance. The cases that span two
 * processes start LAUNCH_HELPER in a mode set by UPDATER_HELPER_MODE and read its output lines to
 * keep both sides in step.
 */
#include "common/AppGlobals.h"
#include "launch/Instance.h"
#include "launch/Switches.h"
#include "platform/ActivationChannel.h"
#include "platform/NamedMutex.h"
#include "support/ChildProcess.h"
#include "support/QtPrinters.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <gtest/gtest.h>
#include <csignal>

namespace {

// Pumps the Qt event loop for at most ATurns rounds, each processEvents call limited to 100 ms,
// and stops early once the predicate holds. The predicate is checked once more after the loop, so
// a final round that satisfied it still counts as success.
template <typename Predicate>
bool ProcessEventsUntil(Predicate APredicate, int ATurns = 100)
{
    for (int i = 0; i < ATurns && !APredicate(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    return APredicate();
}

// AppName, Prefix and the switch list as a test sets them, restored afterwards; named objects
// in a private runtime folder.
class InstanceFixture : public testing::Test {
protected:
    InstanceFixture() : FSavedApp(AppName), FSavedPrefix(Prefix), FSavedSwitches(SwitchList()) {}
    ~InstanceFixture() override
    {
        // FinalizeInstance runs before the globals are restored, so anything InitInstance set up
        // under the test's names is torn down while those names are still current.
        FinalizeInstance();
        AppName = FSavedApp;
        Prefix = FSavedPrefix;
        SetSwitchList(FSavedSwitches);
    }

    TempFolder FRuntime;
    // Declared after FRuntime, so the folder exists before the variable points at it. Members are
    // destroyed in reverse order, so the variable is restored before the folder goes.
    ScopedEnv FRuntimeEnv{"XDG_RUNTIME_DIR", QFile::encodeName(FRuntime.Path())};

private:
    QString FSavedApp, FSavedPrefix;
    QStringList FSavedSwitches;
};

struct NameCase {
    QString App;
    QString Prefix;
    QString Expected;
};

class InstanceNames : public testing::TestWithParam<NameCase> {};

TEST_P(InstanceNames, JoinsApplicationAndPrefix)
{
    // This suite has no fixture, so it saves and restores the two globals by hand. A failing
    // EXPECT_EQ does not return early, so the restore still runs.
    QString savedApp = AppName, savedPrefix = Prefix;
    AppName = GetParam().App;
    Prefix = GetParam().Prefix;
    EXPECT_EQ(GetInstanceMutexName(), GetParam().Expected);
    AppName = savedApp;
    Prefix = savedPrefix;
}

// The cases show the name as a fixed lead, AppName, an underscore and Prefix. The backslash in
// "a\\b" becomes an underscore, and an empty Prefix still leaves the trailing underscore.
INSTANTIATE_TEST_SUITE_P(Names, InstanceNames,
                         testing::Values(NameCase{"ClientUpdater", "", "Orvel Soft Mutex: ClientUpdater_"},
                                         NameCase{"ClientUpdater", "a\\b", "Orvel Soft Mutex: ClientUpdater_a_b"},
                                         NameCase{"ClientUpdater", "p", "Orvel Soft Mutex: ClientUpdater_p"}));

TEST_F(InstanceFixture, RunningInstanceIsSeenWhileAnotherProcessHoldsItsMutex)
{
    AppName = "ClientUpdater";
    Prefix = "q";
    SetSwitchList({"/UPDATEMODE"});
    // The lock file path is taken before anything runs, so the check below can show that
    // IsInstanceRunning left no file behind.
    const QString lockFile = TNamedMutex::LockFilePath(GetInstanceMutexName());
    EXPECT_FALSE(IsInstanceRunning());
    EXPECT_FALSE(QFileInfo::exists(lockFile));

    QProcessEnvironment env;
    env.insert("UPDATER_HELPER_MODE", "hold-mutex");
    // The name is written out literally as the string GetInstanceMutexName yields for
    // "ClientUpdater" and "q", so any mismatch between the two processes makes the test fail.
    env.insert("UPDATER_HELPER_MUTEX", "Orvel Soft Mutex: ClientUpdater_q");
    env.insert("XDG_RUNTIME_DIR", FRuntime.Path());
    ChildProcess client(LAUNCH_HELPER, {}, env);
    // "held" means the helper owns the mutex, and asserting on it orders the check below after the
    // mutex is taken.
    ASSERT_EQ(client.ReadLine(), "held");
    EXPECT_TRUE(IsInstanceRunning());

    // "/INSTANCE" turns the test off.
    SetSwitchList({"/instance"});
    // The switch is given in lower case and still turns the check off, so the lookup ignores case.
    EXPECT_FALSE(IsInstanceRunning());
    SetSwitchList({});

    // Another prefix is another instance.
    Prefix = "r";
    EXPECT_FALSE(IsInstanceRunning());
    EXPECT_FALSE(QFileInfo::exists(TNamedMutex::LockFilePath(GetInstanceMutexName())));
    Prefix = "q";

    // Finish returns the helper's exit code. Once the helper has exited and released the mutex,
    // the same name no longer reads as running.
    EXPECT_EQ(client.Finish(), 0);
    EXPECT_FALSE(IsInstanceRunning());
}

TEST_F(InstanceFixture, ActivationMessageRestoresAndRaisesTheWindow)
{
    AppName = "ClientUpdater";
    Prefix = "";
    // InitInstance registers under the name built from the current globals, and InstanceName
    // reports that name.
    InitInstance();
    EXPECT_EQ(InstanceName(), "Orvel Soft Mutex: ClientUpdater_");

    QWidget window;
    window.show();
    // The window is shown before it is minimized, so the message has a visible, minimized window
    // to restore.
    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());

    EXPECT_TRUE(SendActivationMessage(InstanceName()));
    // The restore arrives through the event loop, so events are pumped until the window is no
    // longer minimized.
    EXPECT_TRUE(ProcessEventsUntil([&] { return !window.isMinimized(); }));
    EXPECT_TRUE(window.isVisible());

    FinalizeInstance();
    EXPECT_EQ(InstanceName(), QString());
    // After FinalizeInstance nothing listens on that name any more, so the send reports failure.
    EXPECT_FALSE(SendActivationMessage("Orvel Soft Mutex: ClientUpdater_", 500));
}

// The updater as a real process in its event loop: SIGTERM or SIGHUP logs the two lines around
// the shutdown callback and ends the loop.
class EndSession : public testing::TestWithParam<int> {};

TEST_P(EndSession, SignalLogsAndEndsTheEventLoop)
{
    TempFolder data, runtime;
    QProcessEnvironment env;
    env.insert("UPDATER_HELPER_MODE", "session");
    env.insert("XDG_DATA_HOME", data.Path());
    env.insert("XDG_RUNTIME_DIR", runtime.Path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    ChildProcess updater(LAUNCH_HELPER, {}, env);
    ASSERT_EQ(updater.ReadLine(), "ready") << updater.ErrorOutput().toStdString();

    // The signal number is the test parameter, so the same path is checked for SIGTERM and for
    // SIGHUP.
    ASSERT_EQ(::kill(pid_t(updater.Pid()), GetParam()), 0);
    EXPECT_EQ(updater.ReadLine(), "callback");
    EXPECT_EQ(updater.ReadLine(), "loop ended: terminate requested");
    EXPECT_EQ(updater.WaitForExit(), 0);

    QFile log(data.FilePath("ClientUpdater/ClientLog/QebBoot.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = log.readAll().split('\n');
    ASSERT_EQ(lines.size(), 3);  // two lines and the empty rest after the last line end
    // The log ends its lines in CRLF and the split is on '\n' alone, so each part keeps its '\r'.
    // Only the text after the leading part is checked.
    EXPECT_TRUE(lines[0].endsWith(" System shutdown signal received.\r")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" ClientUpdater Client 3.41.5.77 successfully quitted.\r"))
        << lines[1].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSession, testing::Values(SIGTERM, SIGHUP));

} // namespace
