// The bounds on a request in each transport (HTTP over both back-ends, CORBA through the
// client library), against the reference server on 127.0.0.1: a server that goes silent
// half-way through a reply, a termination request while a request is in flight, keep-alive on
// the connection, and replies larger than the limit.

#include "server/ServerTransport.h"
#include "server/TransportLimits.h"
#include "transport/HttpLibIndy.h"
#include "transport/HttpLibWinHttp.h"
#include "transport/HttpRequest.h"
#include "transport/ServerTransports.h"
#include "transport/servintf/ServIntf.h"

#include "common/MemIniFile.h"
#include "common/Md5.h"
#include "common/QvComObj.h"
#include "platform/Exceptions.h"
#include "platform/TerminationSignals.h"

#include "support/AppServerProcess.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

struct TransportCase {
    const char* Name;
    QString Mode;    // "HTTP" or "CORBA"
    QString HttpLib; // the back-end of HTTP
};

QString MessageOfException(const std::exception& E)
{
    const auto* own = dynamic_cast<const Exception*>(&E);
    return own ? own->Message() : QString::fromLocal8Bit(E.what());
}

// The options of this process's socket connected to APort on 127.0.0.1; false when none is.
bool ClientSocketOptions(int APort, int& AKeepAlive, int& AIdleSeconds)
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& entry : fds.entryList(QDir::Files | QDir::System)) {
        bool ok = false;
        const int fd = entry.toInt(&ok);
        sockaddr_in peer {};
        socklen_t length = sizeof peer;
        if (!ok || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET
            || ntohs(peer.sin_port) != APort)
            continue;
        socklen_t size = sizeof AKeepAlive;
        getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &AKeepAlive, &size);
        size = sizeof AIdleSeconds;
        getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &AIdleSeconds, &size);
        return true;
    }
    return false;
}

// The reference server with one fault rule, and a transport made from ini settings through
// the registry, as the connection object makes it.
class SilentServer : public testing::TestWithParam<TransportCase> {
protected:
    void SetUp() override
    {
        RegisterServerTransports();
        QString found;
        if (GetParam().Mode == u"CORBA" && !FindClassLibrary(ServIntf::Class::ORB, found))
            RegisterLibraryClasses(QStringLiteral(SERVINTF_DLL));
    }
    void TearDown() override { TerminationSignals::ClearRequestForTesting(); }

    void Start(const QString& ARule)
    {
        FRoot.Write(QStringLiteral("MainController.exe"), QByteArray("client"));
        FServer = std::make_unique<AppServerProcess>(FRoot.Path(),
            QStringList {QStringLiteral("--corba"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--fault"), ARule});
    }

    INServerConnectionPtr Connect(const QString& AStallTimeout)
    {
        const TMemIniFile ini = TMemIniFile::FromText(
            QStringLiteral("[SERVER]\nServerMode=%1\nStallTimeout=%2\n[HTTP]\nURL=%3\nHttpLib=%4\n"
                           "[CORBA]\nServer=127.0.0.1:%5\n")
                .arg(GetParam().Mode, AStallTimeout, FServer->Url(), GetParam().HttpLib)
                .arg(FServer->CorbaPort()));
        INServerConnectionPtr transport = CreateServerTransport(GetParam().Mode, &ini);
        transport->Connect(QStringLiteral("nobody"), false);
        return transport;
    }

    int ServerPort() const { return GetParam().Mode == u"CORBA" ? FServer->CorbaPort() : FServer->Port(); }

    // Sends the request the rule matches; true when it failed as a lost connection.
    static bool FailsAsALostConnection(INServerConnection& ATransport, QString& AMessage)
    {
        const QString task = QStringLiteral("<CLIENTUPDATE action=\"get_resource_description\" TRUST_CODE=\"%1\" "
                                            "zip_result=\"0\"/>")
                                 .arg(TrustCodeOfText(QStringLiteral("CLIENTUPDATEget_resource_description")));
        QString reply;
        try {
            ATransport.ProcessJob(task, false, reply);
        } catch (const std::exception& E) {
            AMessage = MessageOfException(E);
            return IsServerConnectionLost(E);
        }
        AMessage = QStringLiteral("a reply: ") + reply.left(80);
        return false;
    }

    TempFolder FRoot;
    std::unique_ptr<AppServerProcess> FServer;
};

} // namespace

// Half a reply, then silence longer than the limit: the request fails as a lost connection
// after the limit instead of waiting for the server (which would end it after four seconds).
TEST_P(SilentServer, AReplyThatStopsHalfWayFailsAsALostConnectionAfterTheStallLimit)
{
    Start(QStringLiteral("on=CLIENTUPDATE/get_resource_description do=stall-mid ms=4000"));
    INServerConnectionPtr transport = Connect(QStringLiteral("1"));
    QString message;
    EXPECT_TRUE(FailsAsALostConnection(*transport, message)) << message.toStdString();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Нет соединения с сервером приложений."))) << message.toStdString();
}

// No stall limit at all: a termination request still ends the request in flight, as a lost
// connection, long before the server would. Meanwhile the connection carries keep-alive.
TEST_P(SilentServer, ATerminationRequestEndsARequestInFlight)
{
    Start(QStringLiteral("on=CLIENTUPDATE/get_resource_description do=stall-mid ms=4000"));
    INServerConnectionPtr transport = Connect(QStringLiteral("0"));
    std::atomic<bool> sawSocket {false};
    int keepAlive = 0;
    int idle = 0;
    std::thread terminator([&] {
        // Once the request waits on the server, the program is asked to end.
        for (int i = 0; i < 100 && !sawSocket; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            sawSocket = ClientSocketOptions(ServerPort(), keepAlive, idle);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        TerminationSignals::RequestForTesting();
    });
    QString message;
    const bool lost = FailsAsALostConnection(*transport, message);
    terminator.join();
    EXPECT_TRUE(lost) << message.toStdString();
    ASSERT_TRUE(sawSocket);
    EXPECT_EQ(keepAlive, 1);
    EXPECT_EQ(idle, TransportLimits::KeepAliveIdleSeconds);
}

// A request its sender no longer needs (a download's chunk asked for ahead and dropped) ends
// as a lost connection once the sender's flag is set, as at termination, rather than with the
// reply the server sends after a while; the program is not ending, and the thread's next
// request, out of the scope, is answered.
TEST_P(SilentServer, ACancelledRequestEndsBeforeItsReply)
{
    Start(QStringLiteral("on=CLIENTUPDATE/get_resource_description do=delay ms=4000 times=1"));
    INServerConnectionPtr transport = Connect(QStringLiteral("0"));
    std::atomic<bool> cancel {false};
    std::thread canceller([&] {
        int keepAlive = 0;
        int idle = 0;
        for (int i = 0; i < 100 && !ClientSocketOptions(ServerPort(), keepAlive, idle); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    QString message;
    bool lost = false;
    {
        const TransportLimits::TCancelScope scope(cancel);
        lost = FailsAsALostConnection(*transport, message);
    }
    canceller.join();
    EXPECT_TRUE(lost) << message.toStdString();
    EXPECT_FALSE(TerminationSignals::Requested());
    EXPECT_FALSE(FailsAsALostConnection(*transport, message)) << message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Transports, SilentServer,
    testing::Values(TransportCase {"Indy", QStringLiteral("HTTP"), QStringLiteral("INDY")},
        TransportCase {"WinHttp", QStringLiteral("HTTP"), QStringLiteral("WINHTTP")},
        TransportCase {"Corba", QStringLiteral("CORBA"), QString()}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

namespace {

class OversizedReply : public testing::TestWithParam<std::string> {
protected:
    IfxHttpLibPtr Lib() const { return GetParam() == "INDY" ? CreateIndyHttpLib() : CreateWinHttpLib(); }

    static QString RefusalOf(IfxHttpLib& ALib, const TfxHttpRequestParams& AParams)
    {
        try {
            ALib.DoRequest(AParams);
        } catch (const std::exception& E) {
            return MessageOfException(E);
        }
        return QStringLiteral("<no exception>");
    }

    LoopbackHttpServer FServer;
};

} // namespace

// A reply that announces more than the limit is refused on its header: the body is never read
// (the server gets to send little of it) and the message says why.
TEST_P(OversizedReply, AnAnnouncedSizeOverTheLimitIsRefusedBeforeTheBody)
{
    constexpr size_t Announced = size_t(TransportLimits::MaxReplyBytes) + 1;
    std::atomic<size_t> sent {0};
    FServer.Handle("/big", [&sent](const httplib::Request&, httplib::Response& AResponse) {
        AResponse.set_content_provider(Announced, "text/xml", [&sent](size_t AOffset, size_t ALength, httplib::DataSink& ASink) {
            static const std::string block(64 * 1024, 'x');
            const size_t size = std::min(ALength, block.size());
            if (!ASink.write(block.data(), size))
                return false;
            sent = AOffset + size;
            return true;
        });
    });
    IfxHttpRequestPtr request = CreateHttpRequest(Lib());
    IfxHttpResponsePtr response;
    QString message = QStringLiteral("<no exception>");
    bool lost = false;
    try {
        request->Post(FServer.Url("/big"), QStringLiteral("x"), QString(), response);
    } catch (const std::exception& E) {
        message = MessageOfException(E);
        lost = request->SameError(E, HttpErrorClass::NoConnection);
    }
    EXPECT_TRUE(message.contains(TransportLimits::ReplyTooLargeText())) << message.toStdString();
    EXPECT_FALSE(lost); // the server is there; asking again would bring the same reply
    EXPECT_LT(sent.load(), Announced / 4);
}

// Without a length announced (chunked) the body is gathered up to the limit and no further.
TEST_P(OversizedReply, AChunkedBodyIsCutAtTheLimit)
{
    FServer.Handle("/chunked", [](const httplib::Request&, httplib::Response& AResponse) {
        AResponse.set_chunked_content_provider("text/xml", [](size_t AOffset, httplib::DataSink& ASink) {
            static const std::string block(64 * 1024, 'y');
            if (AOffset >= 4 * 1024 * 1024) {
                ASink.done();
                return true;
            }
            return ASink.write(block.data(), block.size());
        });
    });
    auto lib = Lib();
    TfxHttpRequestParams params;
    params.Init(QStringLiteral("POST"), FServer.Url("/chunked"));
    params.URLData = "x";
    params.MaxReplyBytes = 1024 * 1024;
    EXPECT_TRUE(RefusalOf(*lib, params).contains(TransportLimits::ReplyTooLargeText()));
    // The same reply within a larger limit arrives whole.
    params.MaxReplyBytes = 8 * 1024 * 1024;
    IfxHttpResponsePtr response = lib->DoRequest(params);
    EXPECT_EQ(response->Document()->size(), 4 * 1024 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Backends, OversizedReply, testing::Values("INDY", "WINHTTP"),
    [](const auto& AInfo) { return AInfo.param; });
