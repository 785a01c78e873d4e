// A client handing over to the updater, for the engine tests: run from a folder that holds an
// "updater.exe", it calls TUpdateEngine::StartUpdater, its own arguments being the switches
// handed over. UPDATER_INTERACTIVE=1 makes the start interactive; UPDATER_ENGINE_PARAMS is
// passed as the engine's parameters. Waits for the started program and exits with 0 when it
// started and ended with 0 (3 when it could not start).

#include "engine/UpdateEngine.h"

#include <QtGlobal>

#include <sys/wait.h>
#include <unistd.h>

int main()
{
    bool interactive = qgetenv("UPDATER_INTERACTIVE") == "1";
    QString engineParams = QString::fromUtf8(qgetenv("UPDATER_ENGINE_PARAMS"));
    qint64 pid = TUpdateEngine::StartUpdater(interactive, engineParams);
    if (pid <= 0)
        return 3;
    int status = 0;
    if (waitpid(static_cast<pid_t>(pid), &status, 0) != pid)
        return 4;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 5;
}
