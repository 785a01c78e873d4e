// updater.exe: the entry. The application object comes first, so that everything after it,
// the handlers of the end-of-session signals included, has an event loop to report to.

#include "common/Log.h"
#include "common/MessageBox.h"
#include "launch/RunOutcome.h"
#include "launch/StartUp.h"
#include "launch/Usage.h"
#include "platform/Display.h"
#include "platform/Exceptions.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
    // Asked by administrators and package checks; answered before any window or setting is touched.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("updater.exe %s\n", UPDATER_VERSION_TEXT);
        return 0;
    }
    if (AsksForUsage(argc, argv)) {
        std::fputs(UpdaterUsage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    // Without a display the program runs its console front-end; Qt's widgets still need a
    // platform, one that draws nowhere.
    if (!HasDisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InitUpdaterModules();
    int code = ExitStatus(TRunOutcome::Failed);
    try {
        code = StartUpdater();
    } catch (const Exception& E) {
        // An error the start-up could not go on from: shown, then the process ends.
        ShowMessageBox(E.Message(), mbIconError);
        GiveClientBack();
        if (RunOutcome() != TRunOutcome::Updated)
            code = ExitStatus(RunOutcome());
    } catch (const std::exception& E) {
        ShowMessageBox(QString::fromLocal8Bit(E.what()), mbIconError);
        GiveClientBack();
    }
    DoneUpdaterModules();
    return code;
}
