/*
 * Tests the single-instance activation channel. A TActivationServer listens on a local socket
 * named after an instance name, and SendActivationMessage asks that listener to activate. The
 * fixture points XDG_RUNTIME_DIR at a temporary folder, so socket files live there, and restores
 * the variable afterwards. The listener's callback runs from the event loop, so each check pumps
 * events through ProcessEventsUntil.
 */
#include "platform/ActivationChannel.h"
#include "support/TempFolder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalSocket>

#include <gtest/gtest.h>

namespace {

// Waits up to ATurns times, each for up to 100 ms of events, and stops early once the predicate
// holds. It returns the predicate's final value, so a default call gives up after about ten
// seconds.
template <typename Predicate>
bool ProcessEventsUntil(Predicate APredicate, int ATurns = 100)
{
    for (int i = 0; i < ATurns && !APredicate(); ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return APredicate();
}

class ActivationChannel : public testing::Test {
protected:
    void SetUp() override
    {
        FSaved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", FRuntime.Path().toLocal8Bit());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", FSaved); }

    TempFolder FRuntime;
    QByteArray FSaved;
};

TEST_F(ActivationChannel, MessageReachesTheListener)
{
    const QString name = "Orvel Soft Mutex: ClientUpdater_a_b";
    int activations = 0;
    TActivationServer server;
    ASSERT_TRUE(server.Listen(name, [&] { ++activations; }));
    // The socket file sits in an "orvel-locks" subfolder of the runtime folder.
    EXPECT_EQ(QFileInfo(TActivationServer::SocketPath(name)).path(), FRuntime.FilePath("orvel-locks"));

    EXPECT_TRUE(SendActivationMessage(name));
    EXPECT_TRUE(ProcessEventsUntil([&] { return activations == 1; }));
    EXPECT_TRUE(SendActivationMessage(name));
    EXPECT_TRUE(ProcessEventsUntil([&] { return activations == 2; }));

    // Another instance name is another channel.
    EXPECT_FALSE(SendActivationMessage("Orvel Soft Mutex: ClientUpdater_", 500));
    server.Close();
    // After Close nothing listens, and the activation count stays at 2.
    EXPECT_FALSE(SendActivationMessage(name, 500));
    EXPECT_EQ(activations, 2);
}

TEST_F(ActivationChannel, OtherTextsDoNotActivate)
{
    const QString name = "instance";
    int activations = 0;
    TActivationServer server;
    ASSERT_TRUE(server.Listen(name, [&] { ++activations; }));
    QLocalSocket socket;
    socket.connectToServer(TActivationServer::SocketPath(name));
    ASSERT_TRUE(socket.waitForConnected(3000));
    // The first line is not the activation text, so the server drops the connection and the
    // ACTIVATE after it is never acted on.
    socket.write("QUIT\nACTIVATE\n");
    socket.waitForBytesWritten(3000);
    EXPECT_TRUE(ProcessEventsUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(activations, 0);
}

TEST_F(ActivationChannel, SocketOfADeadListenerIsReplacedALiveOneIsNot)
{
    const QString name = "instance";
    int first = 0, second = 0;
    auto live = std::make_unique<TActivationServer>();
    ASSERT_TRUE(live->Listen(name, [&] { ++first; }));
    TActivationServer other;
    // A second Listen on a name a live server holds fails and leaves the first server in place.
    EXPECT_FALSE(other.Listen(name, [&] { ++second; }));
    EXPECT_TRUE(SendActivationMessage(name));
    EXPECT_TRUE(ProcessEventsUntil([&] { return first == 1; }));

    // A stale socket file, as a crashed process leaves it.
    live.reset();
    // Destroying the server removed its socket file, so an empty regular file is put in its place.
    QFile stale(TActivationServer::SocketPath(name));
    ASSERT_FALSE(stale.exists());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    // Listen takes over a path that no live listener answers on.
    ASSERT_TRUE(other.Listen(name, [&] { ++second; }));
    EXPECT_TRUE(SendActivationMessage(name));
    EXPECT_TRUE(ProcessEventsUntil([&] { return second == 1; }));
}

} // namespace
