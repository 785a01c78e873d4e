#pragma once
// A helper executable run as a real child process, talking in lines over its standard output.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class ChildProcess {
public:
    // AProgram with AArguments; AEnvironment is added to the test's own environment.
    ChildProcess(const QString& AProgram, const QStringList& AArguments,
                 const QProcessEnvironment& AEnvironment);
    ~ChildProcess();

    // The next line of standard output without its line end; empty when the child ended or
    // said nothing within 30 seconds.
    QString ReadLine();
    // Closes the child's standard input, then waits for its end. The exit code, -1 when it
    // crashed or did not end within 30 seconds.
    int Finish();
    // Waits for the child's end without touching its input; the exit code as in Finish.
    int WaitForExit();
    void Kill();
    qint64 Pid() const;
    QString ErrorOutput();

private:
    std::unique_ptr<QProcess> FProcess;
};
