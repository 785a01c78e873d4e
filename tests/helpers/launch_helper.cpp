// A second process for the launch tests: what it does is chosen by UPDATER_HELPER_MODE, so its
// arguments stay free to be the switches under test. It reports on standard output, one line
// per event, and waits for standard input to close where it must keep something held.

#include "launch/Switches.h"
#include "launch/UpdaterMutex.h"

#include <cstdio>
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
    std::fprintf(stderr, "%s: unknown UPDATER_HELPER_MODE \"%s\"\n", argc > 0 ? argv[0] : "launch_helper", mode);
    return 2;
}
