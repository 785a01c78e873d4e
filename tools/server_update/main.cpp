// Runs one update from the server from the command line: an anonymous login over HTTP, the
// update parameters and resource list from the server, then the program folder brought in
// step with the server's copy of the required resources, through the same engine and
// transaction the updater uses. For benchmarks and manual checks.
//
//   server_update [--check] [--window N] [--memory] <server URL> <program folder>
//
// With --check only the comparison runs ("compare_files"); it prints "update needed" or "up
// to date". --window N is the connection's "DownloadWindow"; --memory prints the resident size
// before the update and its peak, in KB, on standard error.

#include "common/AppGlobals.h"
#include "common/MemIniFile.h"
#include "engine/UpdateFromServer.h"
#include "params/UpdaterParams.h"
#include "server/NServer.h"
#include "transport/ServerTransports.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A size line of /proc/self/status, in KB; 0 when not found.
long StatusKB(const char* AKey)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long value = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, AKey, std::strlen(AKey)) == 0)
            value = std::atol(line + std::strlen(AKey));
    std::fclose(status);
    return value;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool check = arguments.removeAll(QStringLiteral("--check")) > 0;
    const bool memory = arguments.removeAll(QStringLiteral("--memory")) > 0;
    QString window;
    const qsizetype windowAt = arguments.indexOf(QStringLiteral("--window"));
    if (windowAt >= 0 && windowAt + 1 < arguments.size()) {
        window = arguments[windowAt + 1];
        arguments.remove(windowAt, 2);
    }
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: server_update [--check] [--window N] [--memory] <server URL> <program folder>\n");
        return 2;
    }
    ShowProgressWindow = false;
    RegisterServerTransports();
    int result = 0;
    try {
        UpdaterParams = std::make_unique<TUpdaterParams>();
        const TMemIniFile ini = TMemIniFile::FromText(
            QStringLiteral("[SERVER]\nServerMode=HTTP\n")
            + (window.isEmpty() ? QString() : QStringLiteral("DownloadWindow=") + window + QLatin1Char('\n'))
            + QStringLiteral("[HTTP]\nURL=") + arguments[0] + QLatin1Char('\n'));
        GlobalServer->Init(&ini);
        GlobalServer->OpenNoBody();
        TUpdateEngine::LoadParamsFromServer();
        // The engine keeps every server-named path inside the folder; it compares absolute paths.
        TUpdateFromServer engine(QFileInfo(arguments[1]).absoluteFilePath());
        engine.BeginUpdate();
        const long idle = StatusKB("VmRSS:");
        try {
            if (check)
                std::printf("%s\n", engine.NeedUpdate() ? "update needed" : "up to date");
            else
                engine.Update(engine.GetResourceNames());
        } catch (...) {
            engine.EndUpdate();
            throw;
        }
        engine.EndUpdate();
        if (memory)
            std::fprintf(stderr, "memory: idle %ld KB, peak %ld KB\n", idle, StatusKB("VmHWM:"));
    } catch (const Exception& E) {
        std::fprintf(stderr, "%s: %s\n", E.ClassName().toLocal8Bit().constData(), E.Message().toLocal8Bit().constData());
        result = 1;
    }
    GlobalServer->Done();
    return result;
}
