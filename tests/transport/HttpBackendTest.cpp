// Both back-ends against real peers on 127.0.0.1: what arrives on the wire, redirects, cookies,
// error classes, proxies.

#include "transport/HttpErrors.h"
#include "transport/HttpLibIndy.h"
#include "transport/HttpLibWinHttp.h"
#include "transport/HttpRequest.h"

#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "support/RaisedError.h"
#include "support/TempFolder.h"
#include "support/TinyProxy.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cerrno>
#include <set>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Any name other than "INDY" gives the WINHTTP back-end.
IfxHttpLibPtr CreateLib(const std::string& AName)
{
    return AName == "INDY" ? CreateIndyHttpLib() : CreateWinHttpLib();
}

// Runs each back-end test once per back-end, with a request object over a freshly created library
// for each test.
class HttpBackend : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        FLib = CreateLib(GetParam());
        FRequest = CreateHttpRequest(FLib);
    }
    bool IsIndy() const { return GetParam() == "INDY"; }

    LoopbackHttpServer FServer;
    IfxHttpLibPtr FLib;
    IfxHttpRequestPtr FRequest;
};

} // namespace

TEST_P(HttpBackend, FormPostArrivesByteForByte)
{
    // The reply starts with the UTF-8 byte order mark, which the text result must not contain.
    FServer.Handle("/srv", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("\xEF\xBB\xBFreply text", "text/xml");
    });
    QString reply;
    ASSERT_TRUE(FRequest->Post(FServer.Url("/srv"), QStringLiteral("method=job%5Fget%5Fstatus&sessionid=42&job_id=7"),
                               reply));
    EXPECT_EQ(reply, "reply text");
    RecordedRequest got = FServer.LastRequest();
    EXPECT_EQ(got.Method, "POST");
    EXPECT_EQ(got.Path, "/srv");
    EXPECT_EQ(got.Body, "method=job%5Fget%5Fstatus&sessionid=42&job_id=7");
    EXPECT_EQ(got.Header("Content-Type"), "application/x-www-form-urlencoded;charset=utf-8");
    // An empty cookie string must produce no Cookie header at all, and the content type must be
    // sent exactly once.
    EXPECT_FALSE(got.HasHeader("Cookie"));
    EXPECT_EQ(got.HeaderCount("Content-Type"), 1);
    if (!IsIndy()) {
        // Only WINHTTP is checked for asking the server not to compress.
        EXPECT_EQ(got.Header("Accept-Encoding"), "identity");
    }
}

TEST_P(HttpBackend, BinaryPostCarriesItsOwnHeaders)
{
    QByteArray body;
    // 300000 bytes of i*7 truncated to char, so every byte value occurs, zero included, and the
    // body passes any single-buffer size.
    for (int i = 0; i < 300000; ++i)
        body += char(i * 7);
    IfxHttpResponsePtr response;
    ASSERT_TRUE(FRequest->Post(FServer.Url("/bin"), body, QString(),
                               QStringList {"method=job_process", "sessionid=12345678901"}, response));
    RecordedRequest got = FServer.LastRequest();
    EXPECT_EQ(got.Body, body);
    EXPECT_EQ(got.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(got.Header("method"), "job_process");
    EXPECT_EQ(got.Header("sessionid"), "12345678901");
    // The body must be sent without an Expect header, so the server never has to answer
    // 100-continue first.
    EXPECT_FALSE(got.HasHeader("Expect"));
    EXPECT_EQ(response->StatusCode(), 200);
    EXPECT_EQ(response->StatusText(), "OK");
    // The server answers "ok" on a path with no handler; the proxy and pool tests below rely on
    // this too.
    EXPECT_EQ(response->Document()->readAll(), "ok");
}

TEST_P(HttpBackend, RedirectIsFollowedWithTheSameRequest)
{
    FServer.Handle("/old", [](const httplib::Request&, httplib::Response& res) {
        res.status = 301;
        // The spaces around the Location value must be trimmed before the redirect is followed.
        res.set_header("Location", "  /new  ");
    });
    FServer.Handle("/new", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("moved:" + req.body, "text/plain");
    });
    IfxHttpResponsePtr response;
    EXPECT_TRUE(FRequest->Post(FServer.Url("/old"), QStringLiteral("a=1"), QStringLiteral("c=1"),
                               QStringList {"method=m"}, response));
    EXPECT_EQ(response->Document()->readAll(), "moved:a=1");
    std::vector<RecordedRequest> got = FServer.Requests();
    ASSERT_EQ(got.size(), 2u);
    // The follow-up stays a POST with the same body, custom headers and cookie; it is not turned
    // into a GET.
    EXPECT_EQ(got[1].Method, "POST");
    EXPECT_EQ(got[1].Path, "/new");
    EXPECT_EQ(got[1].Body, "a=1");
    EXPECT_EQ(got[1].Header("method"), "m");
    EXPECT_EQ(got[1].Header("Cookie"), "c=1");
}

TEST_P(HttpBackend, RedirectLoopStopsAfterFiveExchanges)
{
    FServer.Handle("/loop", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/loop");
    });
    IfxHttpResponsePtr response;
    // Five exchanges are made in all, and then Post returns false and hands back the last 302
    // response.
    EXPECT_FALSE(FRequest->Post(FServer.Url("/loop"), QByteArray("x"), QString(), response));
    EXPECT_EQ(response->StatusCode(), 302);
    EXPECT_EQ(FServer.RequestCount(), 5u);
}

TEST_P(HttpBackend, BadRedirectEndsWithAClearError)
{
    FServer.Handle("/nowhere", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
    FServer.Handle("/ftp", [](const httplib::Request&, httplib::Response& res) {
        res.status = 301;
        res.set_header("Location", "ftp://127.0.0.1/file");
    });
    IfxHttpResponsePtr response;
    // A redirect with no Location, or to a non-HTTP scheme, raises at once; the count of 2 shows
    // neither is retried.
    EXPECT_EQ(ErrorText([&] { FRequest->Post(FServer.Url("/nowhere"), QByteArray("x"), QString(), response); }),
              "Exception: HTTP 302 redirect from " + FServer.Url("/nowhere").toStdString()
                  + " without a \"Location\" header");
    EXPECT_EQ(ErrorText([&] { FRequest->Post(FServer.Url("/ftp"), QByteArray("x"), QString(), response); }),
              "Exception: HTTP 301 redirect from " + FServer.Url("/ftp").toStdString()
                  + " to an unsupported address \"ftp://127.0.0.1/file\"");
    EXPECT_EQ(FServer.RequestCount(), 2u);
}

TEST_P(HttpBackend, CookiesTravelBothWays)
{
    FServer.Handle("/c", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "session=abc; Path=/; HttpOnly");
        res.set_content("ok", "text/plain");
    });
    IfxHttpResponsePtr response;
    // The cookie string is sent as given.
    ASSERT_TRUE(FRequest->Get(FServer.Url("/c"), QStringLiteral("a=1; b=2"), response));
    RecordedRequest got = FServer.LastRequest();
    EXPECT_EQ(got.Header("Cookie"), "a=1; b=2");
    // The INDY back-end lists the cookies the response set; WINHTTP hands the header's value on.
    EXPECT_EQ(response->Cookies(), IsIndy() ? "session=abc" : "session=abc; Path=/; HttpOnly");
    // Whatever Cookies() reports, the raw Set-Cookie header stays readable, found by a lower-case
    // name.
    EXPECT_EQ(HeaderValue(response->Headers(), "set-cookie"), "session=abc; Path=/; HttpOnly");

    // The next request sends only what it is given.
    ASSERT_TRUE(FRequest->Get(FServer.Url("/c"), QString(), response));
    EXPECT_FALSE(FServer.LastRequest().HasHeader("Cookie"));
}

TEST_P(HttpBackend, ServerErrorStatus)
{
    FServer.Handle("/fail", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("broken", "text/plain");
    });
    IfxHttpResponsePtr response;
    // INDY raises on a 500, with the code and body in the error and not in class 901. WINHTTP
    // returns false and leaves the status in the response.
    if (IsIndy()) {
        try {
            FRequest->Post(FServer.Url("/fail"), QByteArray("x"), QString(), response);
            FAIL() << "no protocol error";
        } catch (const EHttpProtocolError& e) {
            EXPECT_EQ(e.Message(), "HTTP/1.1 500 Internal Server Error");
            EXPECT_EQ(e.ErrorCode(), 500);
            EXPECT_EQ(e.ErrorMessage(), "broken");
            EXPECT_FALSE(FRequest->SameError(e, 901));
        }
    } else {
        EXPECT_FALSE(FRequest->Post(FServer.Url("/fail"), QByteArray("x"), QString(), response));
        EXPECT_EQ(response->StatusCode(), 500);
        EXPECT_EQ(response->StatusText(), "Internal Server Error");
    }
}

TEST_P(HttpBackend, RefusedConnectionIsNoConnection)
{
    int port = UnusedLoopbackPort();
    QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    IfxHttpResponsePtr response;
    try {
        FRequest->Post(url, QByteArray("x"), QString(), response);
        FAIL() << "a refused connection gave a response";
    } catch (const Exception& e) {
        // The tests below expect class 901 for refused, reset and broken connections, and not
        // class 900.
        EXPECT_TRUE(FRequest->SameError(e, 901)) << e.Message().toStdString();
        EXPECT_FALSE(FRequest->SameError(e, 900));
        if (IsIndy()) {
            EXPECT_EQ(e.ClassName(), "EHttpSocketError");
            // 111 is the Linux errno for a refused connection. WINHTTP reports a system error with
            // its code at the end of the message.
            EXPECT_TRUE(e.Message().startsWith("Socket Error # 111\n")) << e.Message().toStdString();
        } else {
            EXPECT_EQ(e.ClassName(), "EOleSysError");
            EXPECT_TRUE(e.Message().endsWith("\rError code: -2147012867")) << e.Message().toStdString();
        }
    }
}

// A peer that takes the request and resets the connection instead of answering: the
// connection-reset class of no connection for INDY.
TEST(HttpBackendIndy, ResetConnectionIsNoConnection)
{
    // The address has port 0, so bind takes any free loopback port and getsockname reads back the
    // one chosen.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::thread peer([listener] {
        int connection = accept(listener, nullptr, nullptr);
        if (connection < 0)
            return;
        std::string request;
        char buffer[4096];
        // Reads until the blank line that ends the request head, so the client has sent its
        // request before the reset comes.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, size_t(got));
        }
        // SO_LINGER on with a zero timeout makes close send a reset instead of an orderly FIN.
        linger reset {1, 0};
        setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(connection);
    });

    IfxHttpRequestPtr request = CreateHttpRequest(CreateIndyHttpLib());
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(address.sin_port));
    IfxHttpResponsePtr response;
    try {
        request->Post(url, QByteArray("x"), QString(), response);
        ADD_FAILURE() << "a reset connection gave a response";
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "EHttpSocketError");
        // 104 is the Linux errno for a connection reset by the peer.
        EXPECT_TRUE(e.Message().startsWith("Socket Error # 104\n")) << e.Message().toStdString();
        EXPECT_TRUE(request->SameError(e, 901));
    }
    peer.join();
    close(listener);
}

// A peer that reads the request head, closes its side and resets the connection while a large
// body is still on its way: a reset met after the peer's close is what Linux reports as EPIPE
// to the sender, and it is "no connection", never a client error.
TEST(HttpBackendIndy, ResetWhileSendingIsNoConnection)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::thread peer([listener] {
        int connection = accept(listener, nullptr, nullptr);
        if (connection < 0)
            return;
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            head.append(buffer, size_t(got));
        }
        // Sends the peer's FIN before the reset. The client then meets the reset while still
        // writing, which the file's comment says Linux reports as EPIPE, errno 32.
        shutdown(connection, SHUT_WR);
        linger reset {1, 0};
        setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(connection);
    });

    IfxHttpRequestPtr request = CreateHttpRequest(CreateIndyHttpLib());
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(address.sin_port));
    // Far more than the socket buffers hold, so the client is still sending when the reset comes.
    const QByteArray body(64 * 1024 * 1024, 'x');
    IfxHttpResponsePtr response;
    try {
        request->Post(url, body, QString(), response);
        ADD_FAILURE() << "a reset connection gave a response";
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "EHttpSocketError") << e.Message().toStdString();
        EXPECT_TRUE(e.Message().startsWith("Socket Error # 32\n")) << e.Message().toStdString();
        EXPECT_TRUE(request->SameError(e, 901));
    }
    peer.join();
    close(listener);
}

TEST(HttpBackendIndy, BrokenPipeIsNoConnection)
{
    // What the send path raises for EPIPE, judged the same as the other resets.
    IfxHttpRequestPtr request = CreateHttpRequest(CreateIndyHttpLib());
    // Aborted connections also count as class 901, but a timeout does not.
    EXPECT_TRUE(request->SameError(EHttpSocketError(EPIPE, QStringLiteral("Socket Error # 32")), 901));
    EXPECT_TRUE(request->SameError(EHttpSocketError(ECONNABORTED, QStringLiteral("Socket Error # 103")), 901));
    EXPECT_FALSE(request->SameError(EHttpSocketError(ETIMEDOUT, QStringLiteral("Socket Error # 110")), 901));
}

TEST_P(HttpBackend, UnresolvedNameIsNotNoConnection)
{
    IfxHttpResponsePtr response;
    try {
        // Names under the reserved .invalid domain never resolve, so the failure is in resolution
        // and must not be classed as no connection.
        FRequest->Post(QStringLiteral("http://no-such-host.invalid/"), QByteArray("x"), QString(), response);
        FAIL() << "an unresolvable name gave a response";
    } catch (const Exception& e) {
        EXPECT_FALSE(FRequest->SameError(e, 901)) << e.Message().toStdString();
    }
}

TEST_P(HttpBackend, GetToFileWritesOnlySuccessfulBodies)
{
    TempFolder folder;
    FServer.Handle("/file", [](const httplib::Request&, httplib::Response& res) {
        // The std::string length argument keeps the leading NUL, so the file must hold all 10
        // bytes.
        res.set_content(std::string("\0file body", 10), "application/octet-stream");
    });
    FServer.Handle("/moved", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/moved");
    });
    ASSERT_TRUE(FRequest->GetToFile(FServer.Url("/file"), folder.FilePath("a.bin")));
    EXPECT_EQ(folder.Read("a.bin"), QByteArray("\0file body", 10));
    EXPECT_EQ(FServer.LastRequest().Method, "GET");
    EXPECT_TRUE(FServer.LastRequest().Body.isEmpty());

    // A redirect loop ends without success, and no file may be created for it.
    EXPECT_FALSE(FRequest->GetToFile(FServer.Url("/moved"), folder.FilePath("b.bin")));
    EXPECT_FALSE(folder.Exists("b.bin"));
}

INSTANTIATE_TEST_SUITE_P(Backends, HttpBackend, testing::Values("INDY", "WINHTTP"),
                         [](const testing::TestParamInfo<std::string>& AInfo) { return AInfo.param; });

TEST(IndyBackend, RefusesUnknownMethodsAndGetBodies)
{
    IfxHttpLibPtr lib = CreateIndyHttpLib();
    TfxHttpRequestParams params;
    // Port 1 is never reached: both calls must fail on the request itself, first on the PUT method
    // and then on a lower-case get that carries a body.
    params.Init("PUT", "http://127.0.0.1:1/");
    EXPECT_EQ(ErrorText([&] { lib->DoRequest(params); }), "Exception: HTTP (INDY): invalid request method \"PUT\"");
    params.Init("get", "http://127.0.0.1:1/");
    params.URLData = "body";
    EXPECT_EQ(ErrorText([&] { lib->DoRequest(params); }), "Exception: not impemented");
}

TEST(IndyBackend, SequentialRequestsReuseOneKeptAliveConnection)
{
    LoopbackHttpServer server;
    IfxHttpRequestPtr request = CreateHttpRequest(CreateIndyHttpLib());
    IfxHttpResponsePtr response;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(request->Post(server.Url("/k"), QByteArray("x"), QString(), response));
    std::vector<RecordedRequest> got = server.Requests();
    // The same client port on all three requests means one TCP connection carried them all.
    EXPECT_EQ(got[0].RemotePort, got[1].RemotePort);
    EXPECT_EQ(got[1].RemotePort, got[2].RemotePort);
}

TEST(IndyBackend, ConcurrentRequestsTakeTwoConnectionsAndTheNextReusesOne)
{
    LoopbackHttpServer server;
    // Each request waits at the server until both have arrived, so they overlap for certain.
    std::barrier bothArrived(2);
    server.Handle("/both", [&](const httplib::Request&, httplib::Response& res) {
        bothArrived.arrive_and_wait();
        res.set_content("ok", "text/plain");
    });
    IfxHttpLibPtr lib = CreateIndyHttpLib();
    IfxHttpRequestPtr request = CreateHttpRequest(lib);
    auto send = [&] {
        IfxHttpResponsePtr response;
        EXPECT_TRUE(request->Post(server.Url("/both"), QByteArray("x"), QString(), QStringList(), response));
    };
    std::thread first(send), second(send);
    first.join();
    second.join();
    // Two overlapping requests each took their own pooled connection, once each. The request after
    // them reused one, raising its count to 2.
    EXPECT_EQ(HttpLibIndy::PoolStatsForTesting(*lib).RequestsPerConnection, (std::vector<int> {1, 1}));

    IfxHttpResponsePtr response;
    ASSERT_TRUE(request->Post(server.Url("/after"), QByteArray("x"), QString(), response));
    EXPECT_EQ(HttpLibIndy::PoolStatsForTesting(*lib).RequestsPerConnection, (std::vector<int> {1, 2}));
}

TEST(WinHttpBackend, EveryRequestOpensItsOwnConnection)
{
    LoopbackHttpServer server;
    IfxHttpRequestPtr request = CreateHttpRequest(CreateWinHttpLib());
    IfxHttpResponsePtr response;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(request->Post(server.Url("/k"), QByteArray("x"), QString(), response));
    std::set<int> ports;
    for (const RecordedRequest& got : server.Requests())
        ports.insert(got.RemotePort);
    // WINHTTP opens a new connection for each request, so three requests show three client ports.
    EXPECT_EQ(ports.size(), 3u);
}

namespace {

// One proxy case: the back-end name and whether the proxy demands an account.
struct ProxyCase {
    std::string Backend;
    bool Authenticated;
};

class HttpThroughProxy : public testing::TestWithParam<ProxyCase> {};

} // namespace

TEST_P(HttpThroughProxy, ManualSettingsCarryTheRequest)
{
    const ProxyCase& c = GetParam();
    LoopbackHttpServer server;
    // An empty user name makes an open proxy. The client still sets the account, so the open case
    // also checks that credentials do no harm.
    TinyProxy proxy(c.Authenticated ? QStringLiteral("proxyuser") : QString(), QStringLiteral("proxy-secret"));
    IfxHttpRequestPtr request = CreateHttpRequest(CreateLib(c.Backend));
    request->SetProxyServer(QStringLiteral("127.0.0.1"));
    request->SetProxyPort(QString::number(proxy.Port()));
    request->SetProxyAutoAuth(false);
    request->SetProxyUserName(QStringLiteral("proxyuser"));
    request->SetProxyPassword(QStringLiteral("proxy-secret"));

    IfxHttpResponsePtr response;
    ASSERT_TRUE(request->Post(server.Url("/via"), QByteArray("through the proxy"), QString(),
                              QStringList {"method=job_process"}, response));
    RecordedRequest got = server.LastRequest();
    EXPECT_EQ(got.Body, "through the proxy");
    // tinyproxy without authentication passes a Proxy-Authorization header on to the server.
    if (!c.Authenticated) {
        request->SetProxyUserName(QString());
        // With an empty user name no Proxy-Authorization may go out. The open proxy would forward
        // one to the server, where this check would catch it.
        ASSERT_TRUE(request->Post(server.Url("/via"), QByteArray("no account"), QString(), response));
        EXPECT_FALSE(server.LastRequest().HasHeader("Proxy-Authorization")) << "empty credentials were sent";
        request->SetProxyUserName(QStringLiteral("proxyuser"));
    }
    // got was recorded before the extra open-proxy request, so the header and proxy-log checks
    // apply to the first request.
    EXPECT_EQ(got.Header("method"), "job_process");
    EXPECT_TRUE(proxy.Log().contains("/via")) << "the request did not go through the proxy\n" << proxy.Log().toStdString();

    if (c.Authenticated) {
        // tinyproxy answers a wrong account with an error status and drops the connection, so
        // the client sees either that status or a broken connection; the server sees nothing.
        request->SetProxyPassword(QStringLiteral("wrong"));
        size_t before = server.RequestCount();
        bool passed = false;
        try {
            // A wrong password may surface either as a false result or as an exception, so both
            // count as refused. The server's request count must stay unchanged.
            passed = request->Post(server.Url("/via"), QByteArray("x"), QString(), response);
        } catch (const Exception&) {
        }
        EXPECT_FALSE(passed);
        EXPECT_EQ(server.RequestCount(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Proxies, HttpThroughProxy,
                         testing::Values(ProxyCase {"INDY", false}, ProxyCase {"INDY", true},
                                         ProxyCase {"WINHTTP", false}, ProxyCase {"WINHTTP", true}),
                         [](const testing::TestParamInfo<ProxyCase>& AInfo) {
                             // Test names join the back-end with _BasicAuth or _Open.
                             return AInfo.param.Backend + (AInfo.param.Authenticated ? "_BasicAuth" : "_Open");
                         });
