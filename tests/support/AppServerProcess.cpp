#include "support/AppServerProcess.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// QProcess starts its children with vfork: the child runs in the test's own memory until it
// runs the server, and what the thread checker records there corrupts its picture of the
// test's main thread. Under the thread checker the server is started with a plain fork.
#if defined(__SANITIZE_THREAD__)
#define APPSERVER_PLAIN_FORK 1
#else
#define APPSERVER_PLAIN_FORK 0
#endif

namespace {

// Forks and runs AProgram with standard output into a pipe and standard error into
// AErrorFile; returns the process and the pipe's reading end.
pid_t ForkServer(const QString& AProgram, const QStringList& AArguments, const QString& AErrorFile, int& AOutput)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("appserver: no pipe");
    std::vector<QByteArray> texts {AProgram.toLocal8Bit()};
    for (const QString& argument : AArguments)
        texts.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const QByteArray errorFile = AErrorFile.toLocal8Bit();
    const pid_t pid = fork();
    if (pid == 0) {
        const int error = open(errorFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (dup2(pipeFds[1], 1) < 0 || error < 0 || dup2(error, 2) < 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        throw std::runtime_error("appserver: fork failed");
    }
    AOutput = pipeFds[0];
    return pid;
}

// The first line the server writes, within ATimeoutMs.
QByteArray ReadFirstLine(int AFd, int ATimeoutMs)
{
    QByteArray line;
    char c = 0;
    while (!line.endsWith('\n')) {
        pollfd fd {AFd, POLLIN, 0};
        if (poll(&fd, 1, ATimeoutMs) <= 0 || read(AFd, &c, 1) != 1)
            break;
        line += c;
    }
    return line;
}

} // namespace

QString AppServerProcess::ExecutablePath()
{
    QString build = qEnvironmentVariable("UPDATER_BUILD_DIR");
    if (build.isEmpty())
        build = QStringLiteral(UPDATER_BINARY_DIR);
    return build + QStringLiteral("/tools/appserver/appserver");
}

AppServerProcess::AppServerProcess(const QString& ARoot, const QStringList& AExtraArguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A sanitized build keeps freed memory in quarantine; keep it small so memory figures
    // reflect what the server holds.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:quarantine_size_mb=16"));
    FProcess.setProcessEnvironment(env);
    FProcess.setStandardErrorFile(FLogDir.filePath(QStringLiteral("appserver.log")));
    FProcess.setProgram(ExecutablePath());
    FProcess.setArguments(QStringList {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                              QStringLiteral("--root"), ARoot}
        + AExtraArguments);
    if (APPSERVER_PLAIN_FORK) {
        // The server inherits the test's environment; the address checker's options do not apply.
        FForkedPid = ForkServer(FProcess.program(), FProcess.arguments(), FLogDir.filePath(QStringLiteral("appserver.log")),
            FForkedOutput);
        ParsePort(QString::fromUtf8(ReadFirstLine(FForkedOutput, 20000)).trimmed());
        return;
    }
    FProcess.start();
    if (!FProcess.waitForStarted(10000))
        throw std::runtime_error("appserver did not start: " + FProcess.errorString().toStdString());
    while (!FProcess.canReadLine()) {
        if (!FProcess.waitForReadyRead(20000))
            throw std::runtime_error("appserver printed no port: "
                + Log().toStdString());
    }
    ParsePort(QString::fromUtf8(FProcess.readLine()).trimmed());
}

void AppServerProcess::ParsePort(const QString& ALine)
{
    // "appserver listening on HOST:PORT", with ", CORBA on HOST:PORT" when asked for.
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("listening on \\S+:(\\d+)(?:, CORBA on \\S+:(\\d+))?")).match(ALine);
    if (!match.hasMatch())
        throw std::runtime_error("unexpected first line: " + ALine.toStdString() + " " + Log().toStdString());
    FPort = match.captured(1).toInt();
    if (match.hasCaptured(2))
        FCorbaPort = match.captured(2).toInt();
}

int AppServerProcess::Stop(int AGuardMs)
{
    if (FStopped)
        return -1;
    FStopped = true;
    if (FForkedPid > 0) {
        kill(pid_t(FForkedPid), SIGTERM);
        int status = 0;
        pid_t ended = 0;
        for (int waited = 0; waited < AGuardMs && (ended = waitpid(pid_t(FForkedPid), &status, WNOHANG)) == 0; waited += 10)
            usleep(10000);
        if (ended == 0) {
            kill(pid_t(FForkedPid), SIGKILL);
            waitpid(pid_t(FForkedPid), &status, 0);
        }
        close(FForkedOutput);
        return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    FProcess.terminate();
    if (!FProcess.waitForFinished(AGuardMs)) {
        FProcess.kill();
        FProcess.waitForFinished(5000);
        return -1;
    }
    return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
}

AppServerProcess::~AppServerProcess()
{
    if (FStopped)
        return;
    if (FForkedPid > 0) {
        kill(pid_t(FForkedPid), SIGTERM);
        int status = 0;
        for (int i = 0; i < 1000 && waitpid(pid_t(FForkedPid), &status, WNOHANG) == 0; ++i)
            usleep(10000);
        if (waitpid(pid_t(FForkedPid), &status, WNOHANG) == 0) {
            kill(pid_t(FForkedPid), SIGKILL);
            waitpid(pid_t(FForkedPid), &status, 0);
        }
        close(FForkedOutput);
        return;
    }
    FProcess.terminate();
    if (!FProcess.waitForFinished(10000)) {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
}

QString AppServerProcess::Url() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(FPort);
}

QStringList AppServerProcess::RequestLines()
{
    QStringList lines;
    for (const QString& line : Log().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.isEmpty() && line.front().isDigit())
            lines.append(line);
    return lines;
}

QString AppServerProcess::Log()
{
    QFile file(FLogDir.filePath(QStringLiteral("appserver.log")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}
