// A second process for the launch tests: what it does is chosen by UPDATER_HELPER_MODE, so its
// arguments stay free to be the switches under test. It reports on standard output, one line
// per event, and waits for standard input to close where it must keep something held.

#include "common/AppGlobals.h"
#include "common/Log.h"
#include "common/QvComObj.h"
#include "launch/ClientPreparation.h"
#include "launch/Instance.h"
#include "launch/Switches.h"
#include "launch/UpdaterMutex.h"
#include "platform/Exceptions.h"
#include "platform/NamedMutex.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

void Say(const char* ALine)
{
    std::printf("%s\n", ALine);
    std::fflush(stdout);
}

void WaitForStdinToClose()
{
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
}

int Switches()
{
    std::printf("%s\n", GetSwitchLine().toLocal8Bit().constData());
    return 0;
}

int UpdaterMutex()
{
    if (!AcquireUpdaterMutex()) {
        Say("lost");
        return 0;
    }
    Say("won");
    WaitForStdinToClose();
    ReleaseUpdaterMutex();
    return 0;
}

// Holds the named mutex UPDATER_HELPER_MUTEX until standard input closes.
int HoldMutex()
{
    TNamedMutex mutex(QString::fromUtf8(qgetenv("UPDATER_HELPER_MUTEX")));
    if (!mutex.TryAcquire()) {
        Say("refused");
        return 1;
    }
    Say("held");
    WaitForStdinToClose();
    return 0;
}

// Runs an event loop as the updater does, with the end-session reaction hooked; reports the
// shutdown callback and the end of the loop.
int Session(int argc, char** argv)
{
    QApplication app(argc, argv);
    AppName = QStringLiteral("ClientUpdater");
    InitLogFolder();
    SetShutdownCallback([] { Say("callback"); });
    InitInstance();
    Say("ready");
    int code = app.exec();
    Say(TerminateRequested() ? "loop ended: terminate requested" : "loop ended");
    FinalizeInstance();
    return code;
}

// Prepares the process as the updater's start does, then tries to create srvlib.session.
// Reports the registry path and the outcome (or the error that ended the preparation).
int Prepare(int argc, char** argv)
{
    QApplication app(argc, argv);
    InitClientModule();
    InitLogFolder();
    try {
        PrepareClient(ProgramFolder() + QStringLiteral("/MainController.exe"));
        Say(("RegPath=" + RegPath).toUtf8().constData());
        try {
            TComPtr<IUnknown> session = CreateComObjectByName(QStringLiteral("srvlib.session"));
            Say(session ? "created" : "no object");
        } catch (const Exception& e) {
            Say(("not created: " + e.Message()).toUtf8().constData());
        }
    } catch (const Exception& e) {
        Say((e.ClassName() + ": " + e.Message()).toUtf8().constData());
    }
    FinalizeInstance();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* mode = std::getenv("UPDATER_HELPER_MODE");
    if (!mode)
        mode = "";
    if (std::strcmp(mode, "switches") == 0)
        return Switches();
    if (std::strcmp(mode, "updater-mutex") == 0)
        return UpdaterMutex();
    if (std::strcmp(mode, "hold-mutex") == 0)
        return HoldMutex();
    if (std::strcmp(mode, "prepare") == 0)
        return Prepare(argc, argv);
    if (std::strcmp(mode, "session") == 0)
        return Session(argc, argv);
    std::fprintf(stderr, "%s: unknown UPDATER_HELPER_MODE \"%s\"\n", argc > 0 ? argv[0] : "launch_helper", mode);
    return 2;
}
