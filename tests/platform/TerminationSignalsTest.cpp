#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>
#include <csignal>
#include <thread>
#include <vector>

namespace {

// Runs the event loop until APredicate holds, at most ATurns turns of up to 100 ms each.
template <typename Predicate>
bool ProcessEventsUntil(Predicate APredicate, int ATurns = 100)
{
    for (int i = 0; i < ATurns && !APredicate(); ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return APredicate();
}

TEST(TerminationSignals, SignalsArriveAsCallsFromTheEventLoop)
{
    std::vector<int> received;
    ASSERT_TRUE(TerminationSignals::Install([&](int ASignal) { received.push_back(ASignal); }));
    raise(SIGTERM);
    raise(SIGHUP);
    // Nothing is called from inside the signal handler itself.
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(ProcessEventsUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGHUP}));
    TerminationSignals::Uninstall();
    // Left set, the request would stop every later file copy of this test program.
    TerminationSignals::ClearRequestForTesting();
}

TEST(TerminationSignals, RequestIsSeenByOtherThreadsBeforeTheEventLoopRuns)
{
    TerminationSignals::ClearRequestForTesting();
    ASSERT_TRUE(TerminationSignals::Install([](int) {}));
    EXPECT_FALSE(TerminationSignals::Requested());
    raise(SIGTERM);
    // Blocking work cannot wait for the event loop's turn to learn it must stop.
    bool seenByWorker = false;
    std::thread([&] { seenByWorker = TerminationSignals::Requested(); }).join();
    EXPECT_TRUE(seenByWorker);
    TerminationSignals::Uninstall();
    QCoreApplication::processEvents();
    TerminationSignals::ClearRequestForTesting();
}

TEST(TerminationSignals, UninstallRestoresThePreviousHandlers)
{
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGHUP, nullptr, &before), 0);
    ASSERT_TRUE(TerminationSignals::Install([](int) {}));
    struct sigaction during {};
    sigaction(SIGHUP, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
    TerminationSignals::Uninstall();
    EXPECT_FALSE(TerminationSignals::IsInstalled());
    struct sigaction after {};
    sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(TerminationSignals, CallbackMayUninstallWhileSignalsAreQueued)
{
    int calls = 0;
    ASSERT_TRUE(TerminationSignals::Install([&](int) {
        ++calls;
        TerminationSignals::Uninstall();
    }));
    // Both signals reach our handler; the second waits in the pipe when the first uninstalls.
    raise(SIGTERM);
    raise(SIGTERM);
    EXPECT_TRUE(ProcessEventsUntil([&] { return calls > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(TerminationSignals::IsInstalled());
    TerminationSignals::ClearRequestForTesting();
}

} // namespace
