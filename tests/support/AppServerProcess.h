#pragma once
// Starts the reference application server (build/tools/appserver/appserver) on a free
// loopback port for one test and stops it afterwards. Its standard error (one line per
// request) is kept for the test to read.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class AppServerProcess {
public:
    // Starts "appserver --listen 127.0.0.1:0 --root ARoot" plus AExtraArguments and waits for
    // the line that names the port. Throws std::runtime_error when it does not start.
    AppServerProcess(const QString& ARoot, const QStringList& AExtraArguments = {});
    ~AppServerProcess();

    int Port() const { return FPort; }
    // The CORBA port when started with "--corba"; 0 otherwise.
    int CorbaPort() const { return FCorbaPort; }
    QString Url() const;
    qint64 Pid() const { return FForkedPid > 0 ? FForkedPid : FProcess.processId(); }
    // Everything the server wrote to standard error so far.
    QString Log();
    // The lines of the requests alone (each starts with its date), without what the server says
    // of itself at start, such as the published files no client gets.
    QStringList RequestLines();
    // Asks the server to stop as a service manager does (SIGTERM) and waits for its end within
    // AGuardMs, a hang guard: its exit code, or -1 when it had to be killed or ended by a signal.
    int Stop(int AGuardMs = 30000);

    static QString ExecutablePath();

private:
    void ParsePort(const QString& ALine);

    QTemporaryDir FLogDir; // the log goes to a file: a full pipe would stall the server
    QProcess FProcess;
    int FPort = 0;
    int FCorbaPort = 0;
    qint64 FForkedPid = 0; // started without QProcess (under the thread checker)
    bool FStopped = false;
    int FForkedOutput = -1;
};
