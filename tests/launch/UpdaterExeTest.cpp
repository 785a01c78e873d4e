// updater.exe as the client starts it: a program folder of its own with the real program, a
// client script that records how it was restarted, and the reference server publishing the
// newer version.

#include "support/AppServerProcess.h"
#include "support/FolderSnapshot.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Records how it was started last, and how often.
const QByteArray ClientScript = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/client.args\"\n"
                                "echo started >> \"$(dirname \"$0\")/client.runs\"\n";

class UpdaterExeTest : public testing::Test {
protected:
    void SetUp() override
    {
        FRoot.Write("share/MainController.exe", ClientScript + "# version 2.5\n");
        FRoot.Write("share/forms.bpl", QByteArray(250000, 'n'));
        FRoot.Write("share/monthly.ocx", "new report");
        FRoot.Write("program/MainController.exe", ClientScript + "# version 2.4\n");
        FRoot.Write("program/forms.bpl", QByteArray(1000, 'o'));
        FRoot.Write("program/legacy.bpl", "stray");
        FRoot.Write("program/notes.txt", "not a program file");
        QFile::setPermissions(FRoot.FilePath("share/MainController.exe"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(FRoot.FilePath("program/MainController.exe"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QFile::copy(UPDATER_EXE, FRoot.FilePath("program/updater.exe")));
    }

    void StartServer(const QString& ARules = {})
    {
        QStringList arguments;
        if (!ARules.isEmpty())
            arguments << "--rules" << FRoot.Write("rules.txt", ARules.toUtf8());
        FServer = std::make_unique<AppServerProcess>(FRoot.FilePath("share"), arguments);
        WriteIni(FServer->Url());
    }

    // The reference server with its CORBA endpoint, and a client ini that names no mode.
    void StartCorbaServer(const QString& ARules = {})
    {
        QStringList arguments{"--corba", "127.0.0.1:0"};
        if (!ARules.isEmpty())
            arguments << "--rules" << FRoot.Write("rules.txt", ARules.toUtf8());
        FServer = std::make_unique<AppServerProcess>(FRoot.FilePath("share"), arguments);
        ASSERT_GT(FServer->CorbaPort(), 0);
        FRoot.Write("program/Qeb2Clnt.ini", QStringLiteral("[CORBA]\nServer=127.0.0.1:%1\n").arg(FServer->CorbaPort()).toUtf8());
        ASSERT_TRUE(QFile::copy(LAUNCH_SERVINTF_DLL, FRoot.FilePath("program/servintf.dll")));
    }

    void WriteIni(const QString& AUrl) { FRoot.Write("program/Qeb2Clnt.ini", ("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=" + AUrl + "\n").toUtf8()); }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", FRoot.FilePath("data"));
        env.insert("XDG_CONFIG_HOME", FRoot.FilePath("config"));
        env.insert("XDG_RUNTIME_DIR", FRoot.FilePath("runtime"));
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        for (const QString& name : FEnvironment.keys())
            env.insert(name, FEnvironment.value(name));
        return env;
    }

    void Start(QProcess& AProcess, const QStringList& AArguments)
    {
        QDir().mkpath(FRoot.FilePath("runtime"));
        QFile::setPermissions(FRoot.FilePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        AProcess.setProcessEnvironment(Environment());
        AProcess.start(FRoot.FilePath("program/updater.exe"), AArguments);
        ASSERT_TRUE(AProcess.waitForStarted());
    }

    // Runs the updater to its end; its exit code.
    int Run(const QStringList& AArguments)
    {
        QProcess process;
        Start(process, AArguments);
        return Finish(process);
    }

    int Finish(QProcess& process)
    {
        EXPECT_TRUE(process.waitForFinished(120000));
        FErrors = QString::fromLocal8Bit(process.readAllStandardError());
        return process.exitCode();
    }

    // The logs below the data folder AData (the updater's XDG_DATA_HOME).
    QString Log(const QString& AName = "*.log", const QString& AData = "data") const
    {
        QDirIterator it(FRoot.FilePath(AData), {AName}, QDir::Files, QDirIterator::Subdirectories);
        QString text;
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromLocal8Bit(file.readAll());
        }
        return text;
    }

    // The switches the client was restarted with; empty when it was not.
    QStringList ClientArguments() const
    {
        for (int i = 0; i < 300 && !FRoot.Exists("program/client.args"); ++i)
            QThread::msleep(10);
        if (!FRoot.Exists("program/client.args"))
            return {};
        QThread::msleep(20);
        return QString::fromUtf8(FRoot.Read("program/client.args")).split('\n', Qt::SkipEmptyParts);
    }

    // The rule of every run: the program folder wholly old or wholly new, nothing of the
    // transaction left but what the next run resumes (".~new").
    void ExpectSettled(bool ANew) const
    {
        QDir program(FRoot.FilePath("program"));
        EXPECT_TRUE(program.entryList({"*.~del", "*journal*"}, QDir::Files | QDir::Hidden).isEmpty())
            << program.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
        if (ANew) {
            EXPECT_EQ(FRoot.Read("program/forms.bpl"), FRoot.Read("share/forms.bpl"));
            EXPECT_EQ(FRoot.Read("program/MainController.exe"), FRoot.Read("share/MainController.exe"));
            EXPECT_FALSE(FRoot.Exists("program/legacy.bpl"));
        } else {
            EXPECT_EQ(FRoot.Read("program/forms.bpl"), QByteArray(1000, 'o'));
            EXPECT_TRUE(FRoot.Read("program/MainController.exe").endsWith("# version 2.4\n"));
            EXPECT_EQ(FRoot.Read("program/legacy.bpl"), "stray");
        }
    }

    static void GiveTo(const QString& APath, uid_t AUser, gid_t AGroup)
    {
        ASSERT_EQ(::lchown(QFile::encodeName(APath).constData(), AUser, AGroup), 0) << APath.toStdString();
        QDirIterator it(APath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), AUser, AGroup), 0);
    }

    TempFolder FRoot;
    QProcessEnvironment FEnvironment; // added to the updater's environment
    std::unique_ptr<AppServerProcess> FServer;
    QString FErrors;
};

TEST_F(UpdaterExeTest, ASilentUpdateBringsTheFolderInStepAndRestartsTheClient)
{
    StartServer();
    ASSERT_EQ(Run({"/INSTANCE", "/UPDATEMODE", "/ROOTPROCESS:0"}), 0) << FErrors.toStdString();
    EXPECT_EQ(FRoot.Read("program/forms.bpl"), FRoot.Read("share/forms.bpl"));
    EXPECT_EQ(FRoot.Read("program/MainController.exe"), FRoot.Read("share/MainController.exe"));
    EXPECT_EQ(FRoot.Read("program/monthly.ocx"), "new report");
    EXPECT_FALSE(FRoot.Exists("program/legacy.bpl")) << "a stray file of the client's resources goes";
    EXPECT_TRUE(FRoot.Exists("program/notes.txt")) << "what no resource covers stays";
    EXPECT_EQ(ClientArguments(), (QStringList{"/INSTANCE", "/ROOTPROCESS:0", "/AFTERUPDATE"}));

    QString log = Log();
    qsizetype at = 0;
    for (const char* line : {" Updater is starting..\r\n", " Controller stopping...\r\n", " Update kind: 3\r\n",
                             " Updater finished\r\n", " Connection closing...\r\n", " Connection close: ok\r\n"}) {
        qsizetype next = log.indexOf(line, at);
        EXPECT_GE(next, at) << line << " missing or out of order in\n" << log.toStdString();
        at = qMax(at, next);
    }
}

// Another local user may own the temporary area the updater is given: whatever lies there under
// the copy's name must never be loaded, and the run still goes on with the program folder's own
// library.
TEST_F(UpdaterExeTest, ALibraryPlantedInAnUnusableTemporaryFolderIsNeverLoaded)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the updater as another user";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    StartCorbaServer();
    // The temporary folder belongs to someone else and holds the planted library.
    ASSERT_TRUE(QDir().mkpath(FRoot.FilePath("tmp")));
    ASSERT_TRUE(QFile::copy(TEST_PLUGIN_DIR "/PlantedServIntf.ocx", FRoot.FilePath("tmp/servintf.dll.!!!")));
    QDir().mkpath(FRoot.FilePath("marker"));
    ::chmod(QFile::encodeName(FRoot.FilePath("marker")).constData(), 0777);
    ::chmod(QFile::encodeName(FRoot.Path()).constData(), 0755);
    for (const char* folder : {"program", "data", "config", "runtime"}) {
        QDir().mkpath(FRoot.FilePath(folder));
        GiveTo(FRoot.FilePath(folder), nobody->pw_uid, nobody->pw_gid);
    }
    QFile::setPermissions(FRoot.FilePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    FEnvironment.insert("TMPDIR", FRoot.FilePath("tmp"));
    FEnvironment.insert("HOME", FRoot.FilePath("program"));
    FEnvironment.insert("PLANTED_LIBRARY_MARKER", FRoot.FilePath("marker/loaded"));

    QProcess process;
    process.setProcessEnvironment(Environment());
    process.start("setpriv", {QStringLiteral("--reuid=%1").arg(nobody->pw_uid), QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                              "--clear-groups", FRoot.FilePath("program/updater.exe"), "/INSTANCE", "/UPDATEMODE",
                              "/ROOTPROCESS:0"});
    ASSERT_TRUE(process.waitForStarted());
    EXPECT_EQ(Finish(process), 0) << FErrors.toStdString();
    EXPECT_FALSE(FRoot.Exists("marker/loaded")) << "the planted library was loaded";
    EXPECT_EQ(FRoot.Read("program/forms.bpl"), FRoot.Read("share/forms.bpl")) << Log().toStdString();
    EXPECT_EQ(ClientArguments(), (QStringList{"/INSTANCE", "/ROOTPROCESS:0", "/AFTERUPDATE"}));
}

TEST_F(UpdaterExeTest, AClientWhoseIniNamesNoModeUpdatesOverCorba)
{
    StartCorbaServer();
    ASSERT_EQ(Run({"/INSTANCE", "/UPDATEMODE", "/ROOTPROCESS:0"}), 0) << FErrors.toStdString();
    EXPECT_EQ(FRoot.Read("program/forms.bpl"), FRoot.Read("share/forms.bpl"));
    EXPECT_FALSE(FRoot.Exists("program/legacy.bpl"));
    EXPECT_EQ(ClientArguments(), (QStringList{"/INSTANCE", "/ROOTPROCESS:0", "/AFTERUPDATE"}));
    const QString log = FServer->Log();
    EXPECT_TRUE(log.contains("CORBA job_process CLIENTUPDATE/get_file")) << log.toStdString();
    EXPECT_FALSE(log.contains("POST")) << "nothing went over HTTP";
}

// Whatever ends the silent course early, the user gets the client back, once, with the folder
// settled; the report is on standard error (no display, no settings window to fall back to).
struct TSilentFailure {
    const char* Name;
    // "unreachable", "no ini", "no session folder", or the server's rules (after "corba ": the
    // server reached over CORBA)
    const char* Setup;
    int ExitCode;
    bool FolderNew;
    const char* Reported;    // on standard error
    const char* NotReported; // on standard error; may be empty
};

void PrintTo(const TSilentFailure& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class SilentFailure : public UpdaterExeTest, public testing::WithParamInterface<TSilentFailure> {};

TEST_P(SilentFailure, EndsWithTheClientBackAndTheFolderSettled)
{
    const TSilentFailure& c = GetParam();
    const QString setup = QString::fromUtf8(c.Setup);
    if (setup == "unreachable") {
        WriteIni("http://127.0.0.1:1/");
    } else if (setup == "no session folder") {
        StartServer();
        // No runtime folder, and the cache folder cannot be made under a home that is a file.
        FEnvironment.insert("XDG_RUNTIME_DIR", "");
        FEnvironment.insert("XDG_CACHE_HOME", "");
        FEnvironment.insert("HOME", FRoot.Write("home-is-a-file", ""));
    } else if (setup.startsWith("corba ")) {
        StartCorbaServer(setup.mid(6));
    } else if (setup == "signing key, unsigned server") {
        StartServer();
        FRoot.Write("program/Qeb2Clnt.ini", FRoot.Read("program/Qeb2Clnt.ini")
            + "[SERVER]\nUpdateSigningKey=MCowBQYDK2VwAyEAS1r7i/BLYxBatDOKrP+4qUlwbBqYNcR54QN5EHn7LUA=\n");
    } else if (setup != "no ini") {
        StartServer(setup);
    }
    EXPECT_EQ(Run({"/UPDATEMODE", "/ROOTPROCESS:0"}), c.ExitCode) << FErrors.toStdString();
    EXPECT_TRUE(FErrors.contains(QString::fromUtf8(c.Reported))) << FErrors.toStdString();
    if (*c.NotReported) {
        EXPECT_FALSE(FErrors.contains(QString::fromUtf8(c.NotReported))) << FErrors.toStdString();
    }
    EXPECT_EQ(ClientArguments(), (QStringList{"/ROOTPROCESS:0", "/AFTERUPDATE"}));
    EXPECT_EQ(FRoot.Read("program/client.runs"), "started\n");
    ExpectSettled(c.FolderNew);
}

INSTANTIATE_TEST_SUITE_P(
    UpdaterExeTest, SilentFailure,
    testing::Values(
        // The exit status tells monitoring which failure it was: 1 a failed update, 2 a refused
        // release, 3 no connection.
        TSilentFailure{"UnreachableServer", "unreachable", 3, false, "Не удалось подключиться к серверу приложения.", ""},
        TSilentFailure{"MissingIniFile", "no ini", 1, false, "Не найден файл параметров", ""},
        TSilentFailure{"FailedDownload", "on=CLIENTUPDATE/get_file do=error code=5 message=\"Файл занят\"\n", 1, false,
                       "Ошибка в процессе обновления", ""},
        TSilentFailure{"UnsignedRelease", "signing key, unsigned server", 2, false, "Обновление отклонено: описание выпуска не найдено. Обратитесь к администратору.", ""},
        // Answered "Нет" without a display: a silent abort, reported by the question alone.
        TSilentFailure{"LostConnectionNotRestored", "corba on=CLIENTUPDATE/get_file do=close-before\n", 3, false,
                       "Нет соединения с сервером приложений.", "Ошибка в процессе обновления"},
        // The folder's lock still keeps updaters apart, so the update itself goes on.
        TSilentFailure{"NoFolderForTheSessionLock", "no session folder", 0, true, "no folder for the session lock", ""}),
    [](const testing::TestParamInfo<TSilentFailure>& AInfo) { return std::string(AInfo.param.Name); });

// The server's "end the program" (code 8) ends the silent run, during the update or at the
// login before it: rolled back, with a log line naming the server, and the client is given
// back, as after any failure of the silent course. Only the end of the session keeps it away.
struct TServerEnd {
    const char* Name;
    const char* Rules;
    int ExitCode;
};

class ServerEndsTheProgram : public UpdaterExeTest, public testing::WithParamInterface<TServerEnd> {};

TEST_P(ServerEndsTheProgram, TheSilentRunStopsAndGivesTheClientBack)
{
    StartServer(QString::fromUtf8(GetParam().Rules));
    // Not updated: the folder is as it was.
    EXPECT_EQ(Run({"/UPDATEMODE", "/ROOTPROCESS:0"}), GetParam().ExitCode) << FErrors.toStdString();
    EXPECT_TRUE(Log().contains("The server ended the program")) << Log().toStdString();
    EXPECT_TRUE(Log().contains("Update run stopped by the server (error code 8), the client is started again"))
        << Log().toStdString();
    EXPECT_FALSE(Log().contains("the session ends")) << Log().toStdString();
    EXPECT_EQ(ClientArguments(), (QStringList{"/ROOTPROCESS:0", "/AFTERUPDATE"}));
    ExpectSettled(false);
}

INSTANTIATE_TEST_SUITE_P(UpdaterExeTest, ServerEndsTheProgram,
    // A failed update (1); at the login, no connection (3).
    testing::Values(TServerEnd{"DuringTheDownload", "on=CLIENTUPDATE/get_file do=error code=8 message=\"Сеанс закрыт\"\n", 1},
        TServerEnd{"AtTheLogin", "on=SESSIONPROVIDER/login do=error code=8 message=\"Сеанс закрыт\"\n", 3}),
    [](const testing::TestParamInfo<TServerEnd>& AInfo) { return std::string(AInfo.param.Name); });

// A killed run's journal that only the start-up can reach (the server is down, so no engine
// runs): settled before anything else, and logged in the instance's own log.
TEST_F(UpdaterExeTest, TheStartUpSettlesAKilledRunFirstAndLogsItUnderThePrefix)
{
    WriteIni("http://127.0.0.1:1/");
    ASSERT_TRUE(QFile::rename(FRoot.FilePath("program/forms.bpl"), FRoot.FilePath("program/forms.bpl.~del")));
    FRoot.Write("program/forms.bpl.~new", "half of the new");
    FRoot.Write("program/updater.~journal", "updater-journal 2\ndel forms.bpl.~del\n");
    EXPECT_EQ(Run({"/UPDATEMODE", "/ROOTPROCESS:0", "/PREFIX:p"}), 3) << FErrors.toStdString();
    ExpectSettled(false);
    const QString log = Log("QebBoot_p.log");
    const qsizetype settled = log.indexOf("Interrupted update rolled back in");
    EXPECT_GE(settled, 0) << log.toStdString();
    EXPECT_LT(settled, log.indexOf("Updater is starting..")) << log.toStdString();
}

// The user reads words; the reply with its code stays in the log.
TEST_F(UpdaterExeTest, TheStartUpErrorShowsTheServersWordsNotItsRawReply)
{
    WriteIni("http://127.0.0.1:1/");
    Run({"/UPDATEMODE", "/ROOTPROCESS:0"});
    EXPECT_TRUE(FErrors.contains("Не удалось подключиться к серверу приложения.")) << FErrors.toStdString();
    EXPECT_TRUE(FErrors.contains("Нет соединения с сервером приложений.")) << FErrors.toStdString();
    EXPECT_FALSE(FErrors.contains("<ERROR")) << FErrors.toStdString();
    EXPECT_FALSE(FErrors.contains("CDATA")) << FErrors.toStdString();
    EXPECT_TRUE(Log().contains("ENError: <ERROR code=\"-2147467260\">")) << Log().toStdString();
}

// Asked for its switches, the program answers and touches nothing: no log, no settings, no
// lock in the program folder.
TEST_F(UpdaterExeTest, TheUsageIsAnsweredWithoutTouchingAnyFolder)
{
    for (const char* ask : {"--help", "/?", "-h"}) {
        QProcess process;
        Start(process, {"/UPDATEMODE", ask});
        ASSERT_TRUE(process.waitForFinished(60000)) << ask;
        EXPECT_EQ(process.exitCode(), 0) << ask;
        const QString usage = QString::fromUtf8(process.readAllStandardOutput());
        for (const char* line : {"/UPDATEMODE ", "/ROOTPROCESS:PID ", "/INI:PATH ", "/PREFIX:TEXT ", "/UPDATESHAREPATH:DIR ",
                                 "4 another\nupdater works on the folder"})
            EXPECT_TRUE(usage.contains(QString::fromUtf8(line))) << ask << ": " << line << "\n" << usage.toStdString();
        EXPECT_FALSE(FRoot.Exists("data")) << ask;
        EXPECT_FALSE(FRoot.Exists("config")) << ask;
        EXPECT_FALSE(FRoot.Exists("program/updater.~lock")) << ask;
        EXPECT_TRUE(QDir(FRoot.FilePath("runtime")).isEmpty()) << ask;
    }
}

TEST_F(UpdaterExeTest, AMissingIniFileIsNamed)
{
    EXPECT_EQ(Run({"/UPDATEMODE"}), 1);
    EXPECT_TRUE(FErrors.contains("Не найден файл параметров \"" + FRoot.FilePath("program/Qeb2Clnt.ini") + "\""))
        << FErrors.toStdString();
}

TEST_F(UpdaterExeTest, ASecondUpdaterEndsSilentlyAndTermEndsTheFirstWhileItWaits)
{
    StartServer();
    QProcess client;
    client.start("sleep", {"60"});
    ASSERT_TRUE(client.waitForStarted());
    QProcess first;
    Start(first, {"/UPDATEMODE", QStringLiteral("/ROOTPROCESS:%1").arg(client.processId())});
    QElapsedTimer timer;
    timer.start();
    while (!Log().contains("Controller stopping...") && timer.elapsed() < 60000)
        QThread::msleep(20);
    ASSERT_TRUE(Log().contains("Controller stopping...")) << Log().toStdString();

    QString before = Log();
    QProcess second;
    Start(second, {"/UPDATEMODE"});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 4) << "another updater is at work";
    EXPECT_EQ(second.readAllStandardError().trimmed(), "");
    EXPECT_EQ(Log(), before) << "the second updater writes nothing";

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    EXPECT_TRUE(first.waitForFinished(20000)) << "the first updater ends on SIGTERM while it waits";
    EXPECT_TRUE(Log().contains("System shutdown signal received.")) << Log().toStdString();
    client.kill();
    client.waitForFinished();
}

// Two users (two sessions, two runtime folders) update one shared program folder: the second
// waits for the first instead of taking its live journal for a killed run's, then finds the
// folder new; each gets the client back.
TEST_F(UpdaterExeTest, ASecondUsersUpdaterWaitsForTheFolderAndNeverUndoesTheFirst)
{
    // Every chunk after the first is held back: the first run stays inside its transaction
    // long enough for the second to start.
    StartServer("on=CLIENTUPDATE/get_file do=delay ms=3000 skip=1\n");
    QProcess first;
    Start(first, {"/INSTANCE", "/UPDATEMODE", "/ROOTPROCESS:0"});
    QElapsedTimer timer;
    timer.start();
    while (!FRoot.Exists("program/updater.~journal") && timer.elapsed() < 60000)
        QThread::msleep(10);
    ASSERT_TRUE(FRoot.Exists("program/updater.~journal")) << "the first run must be inside its transaction";

    QDir().mkpath(FRoot.FilePath("runtime2"));
    QFile::setPermissions(FRoot.FilePath("runtime2"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    FEnvironment.insert("XDG_RUNTIME_DIR", FRoot.FilePath("runtime2"));
    FEnvironment.insert("XDG_DATA_HOME", FRoot.FilePath("data2"));
    QProcess second;
    Start(second, {"/INSTANCE", "/UPDATEMODE", "/ROOTPROCESS:0"});

    EXPECT_EQ(Finish(first), 0) << FErrors.toStdString();
    EXPECT_EQ(Finish(second), 0) << FErrors.toStdString();
    ExpectSettled(true);
    EXPECT_EQ(FRoot.Read("program/client.runs"), "started\nstarted\n");
    EXPECT_FALSE(FRoot.Exists("program/updater.~lock")) << "the last holder deletes the lock file";
    const QString log = Log("*.log", "data2");
    EXPECT_TRUE(log.contains("Another updater is working in")) << log.toStdString();
    EXPECT_FALSE(log.contains("Interrupted update")) << log.toStdString();
}

// Something planted at the lock file's name: this user's own leftover is settled and the run
// goes on; another user's object stops the run with one message that names it and says what
// to do. Every run ends with the folder settled.
TEST_F(UpdaterExeTest, APlantedLockObjectIsSettledWhenOursAndNamedWhenNot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant another user's objects and to run as another user";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    struct Case {
        const char* What;
        std::function<void(const QByteArray&)> Plant;
        bool AsAnotherUser; // the run is nobody's, the object root's
        const char* Named;  // empty: the run updates
    };
    const auto fifo = [](const QByteArray& APath) { ASSERT_EQ(::mkfifo(APath.constData(), 0644), 0); };
    const auto folder = [](const QByteArray& APath) { ASSERT_EQ(::mkdir(APath.constData(), 0755), 0); };
    const auto link = [](const QByteArray& APath) { ASSERT_EQ(::symlink("/etc/hostname", APath.constData()), 0); };
    const auto closedFile = [](const QByteArray& APath) {
        const int fd = ::open(APath.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(::chmod(APath.constData(), 0600), 0);
    };
    const Case cases[] = {
        {"our own fifo", fifo, false, ""},
        {"our own folder", folder, false, ""},
        {"our own link", link, false, ""},
        {"another user's fifo", fifo, true, "именованный канал (владелец: root)"},
        {"another user's folder", folder, true, "папка (владелец: root)"},
        {"another user's link", link, true, "символическая ссылка (владелец: root)"},
        {"another user's file only its owner may open", closedFile, true,
            "файл с правами 0600, который другие пользователи не могут открыть (владелец: root)"},
    };
    StartServer();
    ::chmod(QFile::encodeName(FRoot.Path()).constData(), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Each case starts from a folder of its own.
        for (const char* name : {"program", "data", "config", "runtime"})
            QDir(FRoot.FilePath(name)).removeRecursively();
        SetUp();
        WriteIni(FServer->Url());
        FRoot.Write("program/client.runs", "");
        const QString lock = FRoot.FilePath("program/updater.~lock");
        QProcess process;
        if (c.AsAnotherUser) {
            for (const char* name : {"program", "data", "config", "runtime"}) {
                QDir().mkpath(FRoot.FilePath(name));
                GiveTo(FRoot.FilePath(name), nobody->pw_uid, nobody->pw_gid);
            }
            QFile::setPermissions(FRoot.FilePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            c.Plant(QFile::encodeName(lock));
            process.setProcessEnvironment(Environment());
            process.start("setpriv", {QStringLiteral("--reuid=%1").arg(nobody->pw_uid), QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                                      "--clear-groups", FRoot.FilePath("program/updater.exe"), "/INSTANCE", "/UPDATEMODE",
                                      "/ROOTPROCESS:0"});
            ASSERT_TRUE(process.waitForStarted());
        } else {
            c.Plant(QFile::encodeName(lock));
            Start(process, {"/INSTANCE", "/UPDATEMODE", "/ROOTPROCESS:0"});
        }
        Finish(process);
        const QString said = FErrors + Log();
        if (*c.Named == 0) {
            ExpectSettled(true);
            EXPECT_FALSE(FRoot.Exists("program/updater.~lock")) << said.toStdString();
        } else {
            ExpectSettled(false);
            EXPECT_TRUE(said.contains("Не удалось заблокировать папку программы: на месте файла блокировки " + lock + " находится "
                                      + QString::fromUtf8(c.Named) + ". Удалите его, когда папку никто не обновляет"))
                << said.toStdString();
            struct stat st {};
            EXPECT_EQ(::lstat(QFile::encodeName(lock).constData(), &st), 0) << "another user's object is left alone";
        }
    }
}

TEST_F(UpdaterExeTest, AnUpdateKilledMidDownloadIsSettledAtTheNextStart)
{
    StartServer("on=CLIENTUPDATE/get_file do=delay ms=3000 skip=1\n");
    QProcess first;
    Start(first, {"/INSTANCE", "/UPDATEMODE", "/ROOTPROCESS:0"});
    // The first chunk arrives; the second is held back: kill the updater while it waits.
    QElapsedTimer timer;
    timer.start();
    while (!FServer->Log().contains("get_file") && timer.elapsed() < 60000)
        QThread::msleep(10);
    QThread::msleep(300);
    first.kill();
    first.waitForFinished();
    QDir program(FRoot.FilePath("program"));
    QStringList leftovers = program.entryList({"*.~new", "*.~del", "*journal*"}, QDir::Files | QDir::Hidden);
    EXPECT_FALSE(leftovers.isEmpty()) << "the kill must land inside the transaction";

    FServer.reset();
    StartServer();
    ASSERT_EQ(Run({"/INSTANCE", "/UPDATEMODE", "/ROOTPROCESS:0"}), 0) << FErrors.toStdString();
    EXPECT_EQ(FRoot.Read("program/forms.bpl"), FRoot.Read("share/forms.bpl"));
    EXPECT_FALSE(FRoot.Exists("program/legacy.bpl"));
    EXPECT_TRUE(program.entryList({"*.~new", "*.~del", "*journal*"}, QDir::Files | QDir::Hidden).isEmpty())
        << program.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
}

TEST_F(UpdaterExeTest, TermDuringADownloadRollsBackAndEndsWithoutRestartingTheClient)
{
    // Every chunk after the first takes a second: the signal lands between chunks.
    StartServer("on=CLIENTUPDATE/get_file do=delay ms=1000 skip=1\n");
    const TFolderState before = SnapshotFolder(FRoot.FilePath("program"));
    QProcess updater;
    Start(updater, {"/INSTANCE", "/UPDATEMODE", "/ROOTPROCESS:0"});
    QElapsedTimer timer;
    timer.start();
    while (!FServer->Log().contains("get_file") && timer.elapsed() < 60000)
        QThread::msleep(10);
    ASSERT_TRUE(FServer->Log().contains("get_file"));
    QThread::msleep(200);
    ::kill(static_cast<pid_t>(updater.processId()), SIGTERM);
    EXPECT_TRUE(updater.waitForFinished(20000)) << "the updater ends on SIGTERM during a download";
    EXPECT_EQ(updater.exitStatus(), QProcess::NormalExit);

    const TFolderState after = FilterState(SnapshotFolder(FRoot.FilePath("program")), [](const QString& AKey) {
        // A partial new version is kept for the next run to resume.
        return !AKey.endsWith(".~new") && AKey != "client.args";
    });
    EXPECT_EQ(after, before);
    QDir program(FRoot.FilePath("program"));
    EXPECT_TRUE(program.entryList({"*.~del", "*journal*"}, QDir::Files | QDir::Hidden).isEmpty())
        << program.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    EXPECT_TRUE(ClientArguments().isEmpty()) << "the client is not started when the session ends";
    EXPECT_TRUE(Log().contains("Update run stopped: the session ends")) << Log().toStdString();
}

} // namespace
