#include "ui/ProgressWindows.h"

#include "common/BusyCursor.h"
#include "common/ConsoleProgress.h"
#include "ui/ProgForm.h"

#include <QGuiApplication>

void InstallProgressWindows()
{
    bool display = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (display) {
        SetProgressWindowFactory([] { return std::make_unique<TProgForm>(); });
        TBusyCursor::SetHandlers([] { QGuiApplication::setOverrideCursor(Qt::WaitCursor); },
                                 [] { QGuiApplication::restoreOverrideCursor(); });
    } else {
        SetProgressWindowFactory([] { return std::make_unique<TConsoleProgress>(); });
        TBusyCursor::SetHandlers({}, {});
    }
}
