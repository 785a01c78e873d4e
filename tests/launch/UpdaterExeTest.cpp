// updater.exe as the client starts it: a program folder of its own with the real program, a
// client script that records how it was restarted, and the reference server publishing the
// newer version.

#include "support/AppServerProcess.h"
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

namespace {

const QByteArray ClientScript = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/client.args\"\n";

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
    void StartCorbaServer()
    {
        FServer = std::make_unique<AppServerProcess>(FRoot.FilePath("share"), QStringList{"--corba", "127.0.0.1:0"});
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
        EXPECT_TRUE(process.waitForFinished(120000));
        FErrors = QString::fromLocal8Bit(process.readAllStandardError());
        return process.exitCode();
    }

    QString Log() const
    {
        QDirIterator it(FRoot.FilePath("data"), {"*.log"}, QDir::Files, QDirIterator::Subdirectories);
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

    TempFolder FRoot;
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

TEST_F(UpdaterExeTest, AnUnreachableServerInSilentModeShowsTheErrorAndDoesNotRestartTheClient)
{
    WriteIni("http://127.0.0.1:1/");
    int code = Run({"/UPDATEMODE", "/ROOTPROCESS:0"});
    EXPECT_TRUE(FErrors.contains("Не удалось подключиться к серверу приложения.")) << FErrors.toStdString();
    EXPECT_TRUE(FErrors.contains("Нет соединения с сервером приложений.")) << FErrors.toStdString();
    // The user reads words; the reply with its code stays in the log.
    EXPECT_FALSE(FErrors.contains("<ERROR")) << FErrors.toStdString();
    EXPECT_FALSE(FErrors.contains("CDATA")) << FErrors.toStdString();
    EXPECT_TRUE(Log().contains("ENError: <ERROR code=\"-2147467260\">")) << Log().toStdString();
    // Without a display the settings window cannot stand in for the update.
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(ClientArguments().isEmpty());
    EXPECT_EQ(FRoot.Read("program/legacy.bpl"), "stray");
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
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardError().trimmed(), "");
    EXPECT_EQ(Log(), before) << "the second updater writes nothing";

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    EXPECT_TRUE(first.waitForFinished(20000)) << "the first updater ends on SIGTERM while it waits";
    EXPECT_TRUE(Log().contains("System shutdown signal received.")) << Log().toStdString();
    client.kill();
    client.waitForFinished();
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

} // namespace
