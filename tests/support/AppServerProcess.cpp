#include "support/AppServerProcess.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <stdexcept>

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
    FProcess.start();
    if (!FProcess.waitForStarted(10000))
        throw std::runtime_error("appserver did not start: " + FProcess.errorString().toStdString());
    while (!FProcess.canReadLine()) {
        if (!FProcess.waitForReadyRead(20000))
            throw std::runtime_error("appserver printed no port: "
                + Log().toStdString());
    }
    const QString line = QString::fromUtf8(FProcess.readLine()).trimmed();
    // "appserver listening on HOST:PORT", with ", CORBA on HOST:PORT" when asked for.
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("listening on \\S+:(\\d+)(?:, CORBA on \\S+:(\\d+))?")).match(line);
    if (!match.hasMatch())
        throw std::runtime_error("unexpected first line: " + line.toStdString());
    FPort = match.captured(1).toInt();
    if (match.hasCaptured(2))
        FCorbaPort = match.captured(2).toInt();
}

AppServerProcess::~AppServerProcess()
{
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

QString AppServerProcess::Log()
{
    QFile file(FLogDir.filePath(QStringLiteral("appserver.log")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}
