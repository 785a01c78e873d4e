// appserver: the reference application server. Publishes a folder for client updates over
// HTTP and answers the session, job and update requests of the client.

#include "tools/appserver/AppServer.h"
#include "tools/appserver/PublishedFolderCheck.h"
#include "tools/appserver/PublishedTree.h"
#include "tools/appserver/ReleaseSigning.h"
#include "tools/appserver/SessionStore.h"

#include "platform/AnsiCodePage.h"
#include "platform/DescriptorLimit.h"
#include "platform/Exceptions.h"
#include "platform/HeapReuse.h"

#include <QCoreApplication>
#include <QTextStream>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

TAppServer* Running = nullptr;

void OnSignal(int)
{
    if (Running != nullptr)
        Running->Stop();
}

// The ORB waits for the calls under way as it stops, and a client can hold one open for as
// long as it likes (half a request sent, then silence): a service manager's stop must not
// wait for it. Past the grace the process ends as it is; the HTTP side has ended already.
void ReportPublishedFolder(const TPublishedTree& ATree, bool ASigningStep)
{
    for (const QString& line : PublishedFolderReport(CheckPublishedFolder(ATree), ASigningStep))
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

void StopCorbaWithin(TAppServer& AServer, std::chrono::seconds AGrace)
{
    std::mutex lock;
    std::condition_variable done;
    bool stopped = false;
    std::thread guard([&] {
        std::unique_lock<std::mutex> held(lock);
        if (!done.wait_for(held, AGrace, [&] { return stopped; })) {
            std::fputs("appserver stopped (CORBA calls still under way were cut off)\n", stderr);
            std::fflush(stderr);
            std::_Exit(0);
        }
    });
    AServer.StopCorba();
    {
        std::lock_guard<std::mutex> held(lock);
        stopped = true;
    }
    done.notify_one();
    guard.join();
}

} // namespace

int main(int argc, char** argv)
{
    // Local times are made for every request (a chunk's file time, the log line). With TZ unset
    // the C library looks at the zone file again at each of them; naming the same file once
    // spares those checks. A zone changed while the server runs is then seen after a restart.
    if (std::getenv("TZ") == nullptr)
        ::setenv("TZ", ":/etc/localtime", 0);
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::printf("appserver %s\n", UPDATER_VERSION_TEXT);
        return 0;
    }
    QCoreApplication app(argc, argv);
    try {
        const TServerOptions options = ParseServerOptions(app.arguments().mid(1));
        if (options.Help) {
            std::fputs(ServerUsage().toLocal8Bit().constData(), stdout);
            return 0;
        }
        SetPeerCodePage(options.CodePage);
        if (options.PrintPasswordForm) {
            std::string password;
            std::getline(std::cin, password);
            std::printf("%s\n", PasswordForm(QString::fromLocal8Bit(password)).toLatin1().constData());
            return 0;
        }
        if (!options.SignFolder.isEmpty()) {
            const QDateTime time = options.ReleaseTime.isEmpty() ? QDateTime::currentDateTimeUtc()
                                                                 : ParseReleaseTime(options.ReleaseTime);
            const TSignedFolder signedFolder = SignFolder(options.SignFolder, options.SigningKeyFile,
                TResourceList::Load(options.ResourcesFile), time.addMSecs(-time.time().msec()), options.ValidDays);
            std::printf("signed %d files of %s, release %s\n", signedFolder.Files,
                options.SignFolder.toLocal8Bit().constData(),
                signedFolder.Time.toString(Qt::ISODate).toLocal8Bit().constData());
            std::fflush(stdout);
            ReportPublishedFolder(TPublishedTree(options.SignFolder, TResourceList::Load(options.ResourcesFile)), true);
            return 0;
        }
        // Each request's body, listing and reply take some MB freed at its end: kept for the
        // next request instead of being given back and faulted in again page by page.
        KeepFreedMemoryForReuse();
        // Every connection up to the limits (HTTP and CORBA) is a descriptor; the rest is for
        // the served files and the databases.
        RaiseDescriptorLimit((long long)options.Http.MaxConnections
            + (options.Corba.Enabled() ? options.Corba.MaxConnections : 0) + 1024);
        TAppServer server(options);
        ReportPublishedFolder(server.Tree(), false);
        const int port = server.Bind();
        if (server.CorbaPort() >= 0)
            std::printf("appserver listening on %s:%d, CORBA on %s:%d%s\n", options.Host.toLocal8Bit().constData(), port,
                options.Corba.Host.toLocal8Bit().constData(), server.CorbaPort(), options.Corba.SSL ? " (SSL)" : "");
        else
            std::printf("appserver listening on %s:%d\n", options.Host.toLocal8Bit().constData(), port);
        std::fflush(stdout);
        Running = &server;
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        server.Run();
        Running = nullptr;
        StopCorbaWithin(server, std::chrono::seconds(3));
        std::fputs("appserver stopped\n", stderr);
        return 0;
    } catch (const Exception& e) {
        // One line, so that a service's journal shows the reason and not the whole usage.
        std::fprintf(stderr, "appserver: %s (appserver --help lists the options)\n", e.Message().toLocal8Bit().constData());
        return 2;
    }
}
