/*
 * Runs copies of the launch helper in "prepare" mode from a temporary program folder, to check how
 * the program's file name, its plugin files and the ini file's LibPath decide what gets
 * registered. Install places the helper under a chosen name, plus a copy as MainController.exe.
 * AddPlugin copies the test plugin under a relative path. Run starts the program with the config,
 * data and runtime folders redirected and returns its first two output lines.
 */
#include "support/ChildProcess.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

const QString PluginFolder = QStringLiteral(TEST_PLUGIN_DIR);

// A program folder holding the helper under a chosen name (and as the versioned client), in
// which the helper prepares itself as the updater's start does.
class PreparedProgram : public testing::Test {
protected:
    void Install(const QString& AName)
    {
        QDir().mkpath(FFolder.FilePath("prog"));
        // Both copies come from the same helper binary. The MainController.exe copy stands as the
        // versioned client beside the program.
        ASSERT_TRUE(QFile::copy(LAUNCH_HELPER, FFolder.FilePath("prog/" + AName)));
        ASSERT_TRUE(QFile::copy(LAUNCH_HELPER, FFolder.FilePath("prog/MainController.exe")));
        FProgram = FFolder.FilePath("prog/" + AName);
    }
    void AddPlugin(const QString& ARelative)
    {
        // The plugin's parent folder is made first, so nested paths such as "lib/Session Lib.ocx"
        // can be copied.
        QDir().mkpath(QFileInfo(FFolder.FilePath("prog/" + ARelative)).path());
        ASSERT_TRUE(QFile::copy(PluginFolder + "/SrvLib.ocx", FFolder.FilePath("prog/" + ARelative)));
    }
    QStringList Run()
    {
        QProcessEnvironment env;
        env.insert("UPDATER_HELPER_MODE", "prepare");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", FFolder.FilePath("config"));
        env.insert("XDG_DATA_HOME", FFolder.FilePath("data"));
        env.insert("XDG_RUNTIME_DIR", FRuntime.Path());
        ChildProcess child(FProgram, {}, env);
        // A braced list evaluates its elements left to right, so the first line read is element 0
        // (the registration path or error) and the second is the creation result.
        QStringList lines{child.ReadLine(), child.ReadLine()};
        EXPECT_EQ(child.WaitForExit(), 0) << child.ErrorOutput().toStdString();
        return lines;
    }

    TempFolder FFolder;
    TempFolder FRuntime;
    QString FProgram;
};

TEST_F(PreparedProgram, ProgramNotNamedUpdaterRegistersItsFoldersPlugins)
{
    Install("client_tool");
    AddPlugin("SrvLib.ocx");
    EXPECT_EQ(Run(), (QStringList{"RegPath=\\Software\\Orvel\\ClientUpdater\\3.41\\", "created"}));
}

TEST_F(PreparedProgram, UpdaterSkipsTheRegistration)
{
    Install("updater.exe");
    AddPlugin("SrvLib.ocx");
    QStringList lines = Run();
    // Named updater.exe, the program skips registration, so creating the object fails with the
    // not-registered message.
    EXPECT_EQ(lines.value(1), "not created: Класс srvlib.session не зарегистрирован.");
}

TEST_F(PreparedProgram, LibPathOfTheIniFileNamesThePlugins)
{
    Install("client_tool");
    AddPlugin("lib/Session Lib.ocx");
    FFolder.Write("prog/Broken.ocx", "not a plugin");
    // LibPath lists a quoted path with a blank in it and a pattern that matches nothing.
    // Broken.ocx is not listed, so the run still reaches "created".
    FFolder.Write("prog/Qeb2Clnt.ini", "[COMMON]\nLibPath=\"lib/Session Lib.ocx\"; lib/none*.ocx\n");
    EXPECT_EQ(Run().value(1), "created");
}

TEST_F(PreparedProgram, FileThatIsNoPluginEndsThePreparationNamingIt)
{
    Install("client_tool");
    QString fake = FFolder.Write("prog/Fake.ocx", "not a plugin");
    QString first = Run().value(0);
    // The first line carries the loading error for the file that is no plugin, quoting its full
    // path.
    EXPECT_TRUE(first.startsWith("EOleSysError: Error loading type library/DLL: \"" + fake + "\""))
        << first.toStdString();
}

} // namespace
