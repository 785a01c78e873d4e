// Hostile clients of the CORBA endpoint of the real server on loopback: one address opening
// connections without end, a request sent in part and then left, a service stop while such a
// request is open, and request texts made to forge lines of the server's log.

#include "AppServerClient.h"
#include "TestOrb.h"

#include "support/AppServerProcess.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"
#include "transport/servintf/servintf.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

template <typename T>
typename T::_var_type Object(int APort, const char* AKey)
{
    const std::string location = "corbaloc:iiop:1.2@127.0.0.1:" + std::to_string(APort) + "/" + AKey;
    CORBA::Object_var object = TestOrb()->string_to_object(location.c_str());
    return T::_narrow(object.in());
}

// A GIOP 1.2 request header (little-endian) announcing a message body of ABodySize bytes.
std::string GiopHeader(uint32_t ABodySize)
{
    std::string header = "GIOP";
    header += char(1);
    header += char(2);
    header += char(1); // little-endian
    header += char(0); // Request
    for (int i = 0; i < 4; ++i)
        header += char((ABodySize >> (8 * i)) & 0xFF);
    return header;
}

void Append32(std::string& AOut, uint32_t AValue)
{
    for (int i = 0; i < 4; ++i)
        AOut += char((AValue >> (8 * i)) & 0xFF);
}

// The start of a GIOP 1.2 call of "process" on "TransactEngine" whose request text is
// announced as ATextSize bytes and sent as ASent of them: a whole request header, then part of
// its arguments.
std::string HalfProcessCall(uint32_t ATextSize, size_t ASent)
{
    std::string body;
    Append32(body, 1);                       // request id
    body += std::string("\x03\0\0\0", 4);    // response expected, reserved
    body += std::string("\0\0\0\0", 4);      // target: the object key, aligned
    Append32(body, 14);
    body += "TransactEngine";
    body += std::string(2, '\0');
    Append32(body, 8);
    body += std::string("process", 8);
    Append32(body, 0);                       // no service contexts
    while ((12 + body.size()) % 8 != 0)
        body += '\0';
    Append32(body, 0);                       // session
    Append32(body, ATextSize);
    return GiopHeader(uint32_t(body.size() + ATextSize)) + body + std::string(std::min<size_t>(ASent, ATextSize), '<');
}

// Whether the server has closed the connection (without reading what it may have sent first).
bool ClosedByServer(const TRawConnection& AConnection)
{
    return !AConnection.StillOpen();
}

class HostileCorba : public ::testing::Test {
protected:
    void Start(const QStringList& AArguments = {})
    {
        Folder.Write(QStringLiteral("MainController.exe"), QByteArray("the client"));
        Server = std::make_unique<AppServerProcess>(Folder.Path(),
            QStringList {QStringLiteral("--corba"), QStringLiteral("127.0.0.1:0")} + AArguments);
    }

    // A normal client is served on both sides.
    void ExpectServed()
    {
        ServIntf::SessionProvider_var sessions = Object<ServIntf::SessionProvider>(Server->CorbaPort(), "SessionProvider");
        EXPECT_FALSE(sessions->session_alive(12345));
        AppServerClient http(Server->Port());
        http.Http.set_connection_timeout(5);
        http.Http.set_read_timeout(5);
        EXPECT_NO_THROW(http.LoginNobody());
    }

    TempFolder Folder;
    std::unique_ptr<AppServerProcess> Server;
};

// One address opening connections and sending nothing holds its share of them and no more:
// the ones past it are closed as they come, and other clients are served.
TEST_F(HostileCorba, OneAddressHoldsItsShareOfTheConnections)
{
    Start();
    std::vector<std::unique_ptr<TRawConnection>> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<TRawConnection>(Server->CorbaPort(), 0, "127.0.0.2"));
        ASSERT_TRUE(idle.back()->Connected);
    }
    const auto closed = [&] {
        return int(std::count_if(idle.begin(), idle.end(), [](const auto& AConnection) { return ClosedByServer(*AConnection); }));
    };
    WaitUntil([&] { return closed() >= 36; }, 10s);
    EXPECT_EQ(closed(), 36) << "64 connections are one address's share";
    ExpectServed();

    // Those given up make room again.
    idle.resize(10);
    TRawConnection again(Server->CorbaPort(), 0, "127.0.0.2");
    ASSERT_TRUE(again.Send(GiopHeader(0).substr(0, 4)));
    WaitUntil([&] { return ClosedByServer(again); }, 2s);
    EXPECT_FALSE(ClosedByServer(again));
}

// A request whose body stops half-way is given up after the request time-out: its connection
// is closed, and the thread that waited on it is free.
TEST_F(HostileCorba, ARequestLeftHalfSentIsClosedAfterTheTimeOut)
{
    Start({QStringLiteral("--corba-request-timeout"), QStringLiteral("1")});
    std::vector<std::unique_ptr<TRawConnection>> halves;
    for (int i = 0; i < 20; ++i) {
        halves.push_back(std::make_unique<TRawConnection>(Server->CorbaPort(), 0, "127.0.0.2"));
        // Stopped in the message header, in the request header, in the arguments.
        const std::string sent[] = {GiopHeader(1000).substr(0, 6), GiopHeader(1000) + std::string(100, 'x'),
            HalfProcessCall(1000000, 20000)};
        ASSERT_TRUE(halves.back()->Send(sent[i % 3]));
    }
    for (const auto& half : halves)
        EXPECT_TRUE(WaitUntil([&] { return ClosedByServer(*half); }, 30s));
    ExpectServed();
}

// A service stop ends the server within a few seconds whatever its CORBA clients do; here
// one holds a call open with half of its arguments sent, and sends nothing more.
TEST_F(HostileCorba, AStopEndsTheServerWhileARequestIsHalfSent)
{
    Start();
    TRawConnection half(Server->CorbaPort(), 0, "127.0.0.2");
    ASSERT_TRUE(half.Send(HalfProcessCall(1000000, 20000)));
    ExpectServed(); // the half call has reached the server's threads by now
    EXPECT_EQ(Server->Stop(20000), 0) << "the server did not end within the hang guard after SIGTERM";
}

// A request's object and action end up in the log; a line feed or an escape sequence in them
// is written visibly and starts no line and no terminal command.
TEST_F(HostileCorba, RequestTextInTheLogIsWrittenVisibly)
{
    Start();
    ServIntf::TransactEngine_var engine = Object<ServIntf::TransactEngine>(Server->CorbaPort(), "TransactEngine");
    const std::string task = "<PUBLIC action=\"x&#10;2026-01-01 00:00:00.000 CORBA forged line -> ok\x1b[2J&#27;]0;title&#7;\"/>";
    ServIntf::Octets octets(CORBA::ULong(task.size()));
    octets.length(CORBA::ULong(task.size()));
    std::memcpy(octets.get_buffer(), task.data(), task.size());
    ServIntf::Octets_var reply = engine->process(0, octets);
    ASSERT_TRUE(WaitUntil([&] { return Server->Log().contains(QStringLiteral("forged line")); }, 10s));
    const QString log = Server->Log();
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("2026-01-01"))) << "a line of the client's making: " << line.toStdString();
    }
    EXPECT_FALSE(log.contains(QChar(0x1B))) << "an escape character reached the log";
    EXPECT_FALSE(log.contains(QChar(0x07))) << "a bell reached the log";
    EXPECT_TRUE(log.contains(QStringLiteral("x\\x0A2026-01-01"))) << log.toStdString();
}

} // namespace
