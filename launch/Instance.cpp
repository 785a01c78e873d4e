/*
 * Keeps the instance's state in file-local variables: its name, the shutdown callback, two flags
 * that tell how the run ends, the activation listener and the session-manager connection.
 * HookApplicationWindow installs three triggers: the activation message, the termination signals
 * and the session manager's commitDataRequest, where the last two run EndSession.
 * UnhookApplicationWindow removes them again, and FinalizeInstance also releases the updater
 * mutex. EndSession and EndProgram both set the terminate flag and quit the event loop, but only
 * EndProgram marks the server as the cause, which is how SessionEnding tells the two apart.
 */
#include "launch/Instance.h"

#include "common/AppGlobals.h"
#include "common/FileVersionInfo.h"
#include "common/Log.h"
#include "launch/Switches.h"
#include "launch/UpdaterMutex.h"
#include "platform/ActivationChannel.h"
#include "platform/NamedMutex.h"
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QWidget>

#include <memory>

namespace {

QString FInstanceName;
std::function<void()> FShutdownCallback;
bool FTerminateRequested = false;
bool FServerEndedProgram = false;
std::unique_ptr<TActivationServer> FActivation;
QMetaObject::Connection FSessionConnection;

QWidget* WindowToActivate()
{
    // The active window wins; otherwise the first visible top-level window in topLevelWidgets
    // order that is neither a popup nor a tooltip.
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isWindow() && widget->isVisible() && !(widget->windowType() == Qt::Popup)
            && !(widget->windowType() == Qt::ToolTip))
            return widget;
    }
    return nullptr;
}

} // namespace

QString GetInstanceMutexName()
{
    QString name = AppName + QLatin1Char('_') + Prefix;
    // Backslashes in a prefix such as "A\B" become underscores, giving AppName + "_A_B" after the
    // fixed leading text.
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return QStringLiteral("Orvel Soft Mutex: ") + name;
}

QString InstanceName()
{
    return FInstanceName;
}

void InitInstance()
{
    FInstanceName = GetInstanceMutexName();
    HookApplicationWindow();
    SetShutdownPriority();
}

void FinalizeInstance()
{
    UnhookApplicationWindow();
    ReleaseUpdaterMutex();
    FInstanceName.clear();
}

void SetShutdownCallback(std::function<void()> ACallback)
{
    FShutdownCallback = std::move(ACallback);
}

bool IsInstanceRunning()
{
    if (HasSwitch(QStringLiteral("/INSTANCE")))
        return false;
    // Before InitInstance the name is computed on the spot, so the check works early in the
    // start-up too.
    QString name = FInstanceName.isEmpty() ? GetInstanceMutexName() : FInstanceName;
    return TNamedMutex::Exists(name);
}

void ActivateApplication()
{
    QWidget* window = WindowToActivate();
    if (!window)
        return;
    // Only the minimised bit is cleared, so a maximised window comes back maximised.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

void HookApplicationWindow()
{
    // Unhooking first lets a repeated call replace the listener, the signal handlers and the
    // connection instead of adding more of them.
    UnhookApplicationWindow();
    QString name = FInstanceName.isEmpty() ? GetInstanceMutexName() : FInstanceName;
    FActivation = std::make_unique<TActivationServer>();
    // Another process may already listen under this name; it is then the one activated.
    FActivation->Listen(name, [] { ActivateApplication(); });

    if (!TerminationSignals::Install([](int) { EndSession(); }))
        WriteLog(QStringLiteral("End-of-session signals keep their default action: handlers not installed"));
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Direct: the session manager waits for the answer inside this call.
        FSessionConnection = QObject::connect(
            gui, &QGuiApplication::commitDataRequest, gui, [](QSessionManager&) { EndSession(); },
            Qt::DirectConnection);
    }
}

void UnhookApplicationWindow()
{
    FActivation.reset();
    TerminationSignals::Uninstall();
    if (FSessionConnection)
        QObject::disconnect(FSessionConnection);
    FSessionConnection = {};
}

void EndSession()
{
    WriteLog(QStringLiteral("System shutdown signal received."));
    if (FShutdownCallback) {
        // The callback is called through a copy, so it stays alive even if the callback itself
        // replaces FShutdownCallback.
        std::function<void()> callback = FShutdownCallback;
        callback();
    }
    WriteLog(AppName + QStringLiteral(" Client ") + GetAppVersionStr(true) + QStringLiteral(" successfully quitted."));
    FTerminateRequested = true;
    // exit does nothing while no event loop runs, which is why the flag above is set first.
    QCoreApplication::exit(0);
}

void EndProgram()
{
    WriteLog(QStringLiteral("The server ended the program"));
    FTerminateRequested = true;
    FServerEndedProgram = true;
    QCoreApplication::exit(0);
}

bool TerminateRequested()
{
    return FTerminateRequested;
}

bool ServerEndedProgram()
{
    return FServerEndedProgram;
}

bool SessionEnding()
{
    // The signal's flag is set at once; the session's end may not have run from the event
    // loop yet.
    return TerminationSignals::Requested() || (FTerminateRequested && !FServerEndedProgram);
}

void SetShutdownPriority()
{
}
