/*
 * Wraps one QProcess that starts at construction and is then read line by line, ended through its
 * input, waited for or killed. Every wait is bounded by 30 seconds, and the destructor kills a
 * child that is still running so that no test leaves one behind.
 */
#include "support/ChildProcess.h"

ChildProcess::ChildProcess(const QString& AProgram, const QStringList& AArguments,
                           const QProcessEnvironment& AEnvironment)
    : FProcess(std::make_unique<QProcess>())
{
    // The system environment comes first and AEnvironment is inserted over it, so the given
    // variables override same-named ones while PATH and the rest stay.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(AEnvironment);
    FProcess->setProcessEnvironment(env);
    FProcess->setProgram(AProgram);
    FProcess->setArguments(AArguments);
    FProcess->start();
    FProcess->waitForStarted(30000);
}

ChildProcess::~ChildProcess()
{
    if (FProcess->state() != QProcess::NotRunning) {
        FProcess->kill();
        FProcess->waitForFinished(30000);
    }
}

QString ChildProcess::ReadLine()
{
    // This loops because output can arrive in pieces. It stops once the child has ended or 30
    // seconds pass with no new data.
    while (!FProcess->canReadLine()) {
        if (FProcess->state() == QProcess::NotRunning || !FProcess->waitForReadyRead(30000))
            break;
    }
    // When no full line came, whatever partial output remains is returned instead. This is empty
    // when nothing arrived.
    QByteArray line = FProcess->canReadLine() ? FProcess->readLine() : FProcess->readAll();
    if (line.endsWith('\n'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}

int ChildProcess::Finish()
{
    FProcess->closeWriteChannel();
    return WaitForExit();
}

int ChildProcess::WaitForExit()
{
    // waitForFinished also returns false when the child had already ended, so only a child that is
    // still running counts as a timeout.
    if (!FProcess->waitForFinished(30000) && FProcess->state() != QProcess::NotRunning)
        return -1;
    return FProcess->exitStatus() == QProcess::NormalExit ? FProcess->exitCode() : -1;
}

void ChildProcess::Kill()
{
    FProcess->kill();
    FProcess->waitForFinished(30000);
}

qint64 ChildProcess::Pid() const
{
    return FProcess->processId();
}

QString ChildProcess::ErrorOutput()
{
    return QString::fromLocal8Bit(FProcess->readAllStandardError());
}
