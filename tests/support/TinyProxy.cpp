/*
 * Writes a tinyproxy configuration into its own temporary folder and starts tinyproxy on a free
 * loopback port. It then waits until that port accepts connections. The destructor terminates the
 * process and kills it if it has not finished after 5 seconds.
 */
#include "support/TinyProxy.h"

#include "support/LoopbackHttpServer.h"

#include <QTcpSocket>
#include <QThread>

#include <stdexcept>

TinyProxy::TinyProxy(const QString& AUser, const QString& APassword)
{
    FPort = UnusedLoopbackPort();
    QString config = QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nMaxClients 16\nAllow 127.0.0.1\n"
                                    "DisableViaHeader Yes\nLogLevel Info\nLogFile \"%2\"\n")
                         .arg(FPort)
                         .arg(FFolder.FilePath("tinyproxy.log"));
    // When the tests run as root, the configuration names nobody and nogroup as the user and group
    // to run as.
    if (geteuid() == 0)
        config += QStringLiteral("User nobody\nGroup nogroup\n");
    if (!AUser.isEmpty())
        config += QStringLiteral("BasicAuth %1 %2\n").arg(AUser, APassword);
    QString path = FFolder.Write("tinyproxy.conf", config.toUtf8());
    // The proxy drops its privileges; let it write its log.
    FFolder.Write("tinyproxy.log", {});
    QFile::setPermissions(FFolder.Path(), QFile::permissions(FFolder.Path()) | QFileDevice::ExeOther | QFileDevice::ReadOther);
    QFile::setPermissions(FFolder.FilePath("tinyproxy.log"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                 | QFileDevice::ReadOther | QFileDevice::WriteOther);

    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // "-d" keeps tinyproxy in the foreground, so QProcess tracks the process it started and can
    // stop it.
    FProcess.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), path});
    if (!FProcess.waitForStarted())
        throw std::runtime_error("tinyproxy did not start");
    // Ready when it accepts connections.
    for (int attempt = 0; attempt < 500; ++attempt) {
        // Up to 500 attempts, each a connect of up to 100 ms followed by a 10 ms pause; a proxy
        // that has exited ends the wait early.
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(FPort));
        if (probe.waitForConnected(100))
            return;
        if (FProcess.state() == QProcess::NotRunning)
            break;
        QThread::msleep(10);
    }
    // Only standard output is read here; standard error already went to the test's own through
    // ForwardedErrorChannel.
    throw std::runtime_error("tinyproxy does not accept connections: " + FProcess.readAllStandardOutput().toStdString());
}

TinyProxy::~TinyProxy()
{
    FProcess.terminate();
    if (!FProcess.waitForFinished(5000)) {
        FProcess.kill();
        FProcess.waitForFinished();
    }
}

QByteArray TinyProxy::Log() const
{
    return FFolder.Read("tinyproxy.log");
}
