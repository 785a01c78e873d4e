// The server's end and its descriptors: asked to stop as a service manager asks (SIGTERM), it
// ends cleanly (exit code 0, its last line written, nothing reported by a sanitizer) and within
// a hang guard, whatever its connections are doing at that moment; out of descriptors it waits
// quietly for one to be free and then serves again, and it raises a low soft limit of them first.

#include "AppServerClient.h"

#include "support/AppServerProcess.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Threads of the server waiting in poll(), as a worker does for a client to make room for its
// reply (the library's idle loop waits there too, always).
int ThreadsWaitingToSend(qint64 APid)
{
    int waiting = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(APid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile call(tasks.filePath(task + QStringLiteral("/syscall")));
        if (!call.open(QIODevice::ReadOnly))
            continue;
        const QByteArray number = call.readAll().split(' ').value(0).trimmed();
        waiting += number == QByteArray::number(SYS_poll) || number == QByteArray::number(SYS_ppoll) ? 1 : 0;
    }
    return waiting;
}

struct TStopCase {
    const char* Name;
    QStringList Arguments;
    // Brings the server into the state the stop finds it in; the connections it leaves open
    // go in AHeld. Returns false when the state was not reached.
    std::function<bool(const AppServerProcess& AServer, qint64 ASession, std::vector<std::unique_ptr<TRawConnection>>& AHeld)>
        Prepare;
};

void PrintTo(const TStopCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

std::string GetFileRequest(qint64 ASession, qint64 AOffset, qint64 AMaxSize)
{
    return RawFormRequest("job_process", ASession,
        {{"task", MakeTask("CLIENTUPDATE", "get_file",
                      {{"file_name", "big.bpl"}, {"max_size", std::to_string(AMaxSize)}, {"offset", std::to_string(AOffset)}})}});
}

class AppServerStop : public ::testing::TestWithParam<TStopCase> {};

TEST_P(AppServerStop, EndsCleanlyWithinTheHangGuard)
{
    TempFolder folder;
    folder.Write(QStringLiteral("big.bpl"), QByteArray(12 * 1024 * 1024, 'b'));
    AppServerProcess server(folder.Path(), GetParam().Arguments);
    AppServerClient client(server.Port());
    client.LoginNobody();
    std::vector<std::unique_ptr<TRawConnection>> held;
    ASSERT_TRUE(GetParam().Prepare(server, client.SessionId, held));

    EXPECT_EQ(server.Stop(), 0);
    const QString log = server.Log();
    EXPECT_TRUE(log.endsWith(QStringLiteral("appserver stopped\n"))) << log.right(2000).toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Sanitizer"))) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, AppServerStop,
    ::testing::Values(
        // Connections kept open after their requests, nothing in flight.
        TStopCase {"Idle", {},
            [](const AppServerProcess& AServer, qint64 ASession, std::vector<std::unique_ptr<TRawConnection>>& AHeld) {
                AHeld.push_back(std::make_unique<TRawConnection>(AServer.Port()));
                return AHeld.back()->Send(GetFileRequest(ASession, 0, 1000))
                    && AHeld.back()->ReadUntil([](const std::string& AGot) { return HttpBodies(AGot).size() == 1; });
            }},
        // A worker in the middle of a reply, silent for a while: the stop waits for it.
        TStopCase {"ReplyInFlight", {QStringLiteral("--fault"), QStringLiteral("on=CLIENTUPDATE/get_file do=stall-mid ms=2000")},
            [](const AppServerProcess& AServer, qint64 ASession, std::vector<std::unique_ptr<TRawConnection>>& AHeld) {
                AHeld.push_back(std::make_unique<TRawConnection>(AServer.Port()));
                return AHeld.back()->Send(GetFileRequest(ASession, 0, 100000))
                    && AHeld.back()->ReadUntil([](const std::string& AGot) { return AGot.size() > 50000; });
            }},
        // A client that asked for many chunks at once and reads none: the worker waits for room
        // that never comes. The head time-out sets the grace of a reply's sending; with ten
        // minutes of it, only the stop itself can end that wait within the hang guard.
        TStopCase {"ClientNeverReads", {QStringLiteral("--head-timeout"), QStringLiteral("600")},
            [](const AppServerProcess& AServer, qint64 ASession, std::vector<std::unique_ptr<TRawConnection>>& AHeld) {
                const int before = ThreadsWaitingToSend(AServer.Pid());
                AHeld.push_back(std::make_unique<TRawConnection>(AServer.Port(), 4096));
                std::string requests;
                for (int chunk = 0; chunk < 12; ++chunk)
                    requests += GetFileRequest(ASession, qint64(chunk) * 1024 * 1024, 1024 * 1024);
                if (!AHeld.back()->Send(requests))
                    return false;
                // Until a worker waits for room: a reply that still fits in the buffers would
                // be done before the stop needs to wait for it.
                for (int i = 0; i < 200; ++i) {
                    if (ThreadsWaitingToSend(AServer.Pid()) > before)
                        return true;
                    std::this_thread::sleep_for(50ms);
                }
                return false;
            }}),
    [](const ::testing::TestParamInfo<TStopCase>& AInfo) { return std::string(AInfo.param.Name); });

int OpenDescriptors(qint64 APid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(APid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// What the thread that runs the connections (the main thread) has done so far: the processor
// time it has used, in clock ticks, and how often it has waited for an event of its own accord.
struct TFrontUse {
    qint64 Ticks = -1;
    qint64 Waits = -1;
};

TFrontUse FrontUse(qint64 APid)
{
    TFrontUse use;
    QFile stat(QStringLiteral("/proc/%1/task/%1/stat").arg(APid));
    if (stat.open(QIODevice::ReadOnly)) {
        // After the name in parentheses: state is the 3rd field, utime and stime the 14th and 15th.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            use.Ticks = fields[11].toLongLong() + fields[12].toLongLong();
    }
    QFile status(QStringLiteral("/proc/%1/task/%1/status").arg(APid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                use.Waits = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return use;
}

// Whether every thread of the process sleeps (waits in the kernel for something) in one look.
bool AllThreadsAsleep(qint64 APid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(APid));
    const QStringList names = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (names.isEmpty())
        return false;
    for (const QString& task : names) {
        QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = stat.readAll();
        const qsizetype after = text.lastIndexOf(')');
        if (after < 0 || after + 2 >= text.size() || text.at(after + 2) != 'S')
            return false;
    }
    return true;
}

// Clients queued to connect while the server has no descriptor left leave its listener ready
// all the time. The front must not take that wake-up again at once without end (a processor
// kept busy for nothing): between its waits for an event it does next to nothing, however busy
// the machine is. Once descriptors are free again, the next client is served.
TEST(AppServerDescriptors, OutOfDescriptorsTheFrontWaitsAndServesOnceSomeAreFree)
{
    TempFolder folder;
    AppServerProcess server(folder.Path());
    AppServerClient(server.Port()).LoginNobody();
    const qint64 pid = server.Pid();
    // The worker that served the login may still be ending it after its reply has left. Its
    // first request's end is checked by the undefined-behaviour checker the server is built
    // with, which reads the object's type through a pipe: out of descriptors, it finds the
    // type unreadable and ends the server as for a wrong one. So the descriptors go only once
    // the server is at rest, every thread of it asleep in two looks in a row.
    ASSERT_TRUE(WaitUntil([&] {
        if (!AllThreadsAsleep(pid))
            return false;
        std::this_thread::sleep_for(50ms);
        return AllThreadsAsleep(pid);
    }, 60s)) << "the server never came to rest after the login";
    // The login's connection may still be open on the server's side: once it closes, the front
    // has one more descriptor than counted, which the checks below allow for.
    const int open = OpenDescriptors(pid);
    rlimit limit {};
    ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = rlim_t(open + 8);
    ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_NOFILE, &limit, nullptr), 0);

    std::vector<std::unique_ptr<TRawConnection>> queued;
    for (int i = 0; i < 40; ++i)
        queued.push_back(std::make_unique<TRawConnection>(server.Port()));
    // The front takes what it can: every descriptor up to the limit.
    ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors(pid) >= open + 8; }, 60s))
        << OpenDescriptors(pid) << " of " << open + 8 << "\n" << server.Log().right(3000).toStdString();

    // Twenty waits of the front for an event, however long the machine takes to give them: a
    // front that takes the listener's wake-up at once never waits, and spends its processor.
    const TFrontUse before = FrontUse(pid);
    ASSERT_GE(before.Ticks, 0);
    ASSERT_GE(before.Waits, 0);
    const bool waited = WaitUntil([&] { return FrontUse(pid).Waits >= before.Waits + 20; }, 60s);
    const TFrontUse after = FrontUse(pid);
    EXPECT_TRUE(waited) << "the front waited " << after.Waits - before.Waits << " times";
    // A tick is 10 ms; twenty turns of a waiting front take well under one.
    EXPECT_LT(after.Ticks - before.Ticks, 20) << "the front used " << after.Ticks - before.Ticks << " ticks for "
                                              << after.Waits - before.Waits << " waits";

    queued.clear();
    AppServerClient later(server.Port());
    later.Http.set_connection_timeout(60);
    later.Http.set_read_timeout(60);
    EXPECT_NO_THROW(later.LoginNobody()) << "no descriptor was taken again once free";
}

// The soft limit of descriptors a service manager gives by default (here a quarter of it, for
// a smaller test) is far below the server's connection limit; the server raises it, so that
// three hundred clients holding connections open leave room for one more, served in full.
TEST(AppServerDescriptors, ALowSoftLimitIsRaisedForTheConnections)
{
    rlimit own {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 1024)
        GTEST_SKIP() << "the hard limit (" << own.rlim_max << ") leaves nothing to raise";
    TempFolder folder;
    std::unique_ptr<AppServerProcess> server;
    {
        // Inherited by the server when it starts; this process has its own back at once.
        struct TLowered {
            explicit TLowered(const rlimit& AOwn)
                : Own(AOwn)
            {
                rlimit low = AOwn;
                low.rlim_cur = 256;
                Done = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
            }
            ~TLowered() { ::setrlimit(RLIMIT_NOFILE, &Own); }
            rlimit Own;
            bool Done = false;
        } lowered(own);
        ASSERT_TRUE(lowered.Done);
        // Held connections must not end by the head time-out while the test runs.
        server = std::make_unique<AppServerProcess>(folder.Path(), QStringList {QStringLiteral("--head-timeout"), QStringLiteral("120")});
    }
    std::vector<std::unique_ptr<TRawConnection>> held;
    for (int i = 0; i < 300; ++i) {
        held.push_back(std::make_unique<TRawConnection>(server->Port()));
        ASSERT_TRUE(held.back()->Connected);
    }
    AppServerClient later(server->Port());
    later.Http.set_connection_timeout(10);
    later.Http.set_read_timeout(10);
    EXPECT_NO_THROW(later.LoginNobody()) << "the server ran out of descriptors before its connection limit";
}

} // namespace
