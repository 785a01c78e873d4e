// HTTPS addresses are verified against the system's trust store: a server whose certificate
// no trusted authority signed is refused by both back-ends before anything is sent.

#include "transport/HttpErrors.h"
#include "transport/HttpLibIndy.h"
#include "transport/HttpLibWinHttp.h"
#include "transport/HttpRequest.h"

#include "platform/ComErrors.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

namespace {

// A TLS server on 127.0.0.1 with a freshly made self-signed certificate for that address.
class SelfSignedServer {
public:
    SelfSignedServer()
    {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                       "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", FFolder.FilePath("key.pem"), "-out",
                       FFolder.FilePath("cert.pem")});
        if (!openssl.waitForFinished(-1) || openssl.exitCode() != 0)
            throw std::runtime_error("openssl could not make a certificate: "
                                     + openssl.readAllStandardError().toStdString());
        FServer = std::make_unique<httplib::SSLServer>(FFolder.FilePath("cert.pem").toUtf8().constData(),
                                                       FFolder.FilePath("key.pem").toUtf8().constData());
        FServer->Post(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++FRequests;
            res.set_content("secret reply", "text/plain");
        });
        FPort = FServer->bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer->listen_after_bind(); });
        while (!FServer->is_running())
            std::this_thread::yield();
    }
    ~SelfSignedServer()
    {
        FServer->stop();
        FThread.join();
    }
    QString Url() const { return QStringLiteral("https://127.0.0.1:%1/app").arg(FPort); }
    int Requests() const { return FRequests; }

private:
    TempFolder FFolder;
    std::unique_ptr<httplib::SSLServer> FServer;
    std::thread FThread;
    int FPort = 0;
    std::atomic<int> FRequests {0};
};

} // namespace

TEST(HttpsVerification, UntrustedCertificateIsRefusedByBothBackends)
{
    SelfSignedServer server;
    for (const char* name : {"INDY", "WINHTTP"}) {
        IfxHttpLibPtr lib = std::string(name) == "INDY" ? CreateIndyHttpLib() : CreateWinHttpLib();
        IfxHttpRequestPtr request = CreateHttpRequest(lib);
        IfxHttpResponsePtr response;
        try {
            request->Post(server.Url(), QByteArray("task"), QString(), response);
            ADD_FAILURE() << name << " accepted a self-signed certificate";
        } catch (const EHttpClientError& e) {
            EXPECT_STREQ(name, "INDY");
            EXPECT_EQ(e.ErrorCode(), 60) << e.Message().toStdString(); // peer certificate not verified
            EXPECT_FALSE(request->SameError(e, 901));
        } catch (const EOleSysError& e) {
            EXPECT_STREQ(name, "WINHTTP");
            EXPECT_EQ(e.ErrorCode(), HttpLibWinHttp::HResultFromError(HttpLibWinHttp::errSecureFailure))
                << e.Message().toStdString();
            EXPECT_FALSE(request->SameError(e, 901));
        }
    }
    EXPECT_EQ(server.Requests(), 0);
}
