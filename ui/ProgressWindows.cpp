/*
 * Routes the process-wide progress-window factory, status-form factory and busy-cursor handlers to
 * either the Qt or the text front-end, judged only by the two display variables.
 */
#include "ui/ProgressWindows.h"

#include "common/BusyCursor.h"
#include "common/ConsoleProgress.h"
#include "common/StatusForm.h"
#include "ui/ProgForm.h"
#include "ui/StatusFormAdapter.h"

#include <QGuiApplication>

void InstallProgressWindows()
{
    // An empty variable counts as unset, so DISPLAY set to an empty string with WAYLAND_DISPLAY
    // unset picks the text front-end.
    bool display = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (display) {
        SetProgressWindowFactory([] { return std::make_unique<TProgForm>(); });
        SetStatusFormFactory(CreateQtStatusForm);
        TBusyCursor::SetHandlers([] { QGuiApplication::setOverrideCursor(Qt::WaitCursor); },
                                 [] { QGuiApplication::restoreOverrideCursor(); });
    } else {
        SetProgressWindowFactory([] { return std::make_unique<TConsoleProgress>(); });
        // Empty values replace whatever factory and handlers were set before instead of leaving
        // them in place.
        SetStatusFormFactory({});
        TBusyCursor::SetHandlers({}, {});
    }
}
