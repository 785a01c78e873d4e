// The HTTP transport against a real server on 127.0.0.1: the two body forms byte for byte,
// the session id, compressed replies, job replies, error classes and concurrent requests.

#include "transport/HTTPConnection.h"

#include "common/ClientIniParams.h"
#include "common/AppGlobals.h"
#include "common/Compression.h"
#include "common/ENError.h"
#include "common/MemIniFile.h"
#include "platform/HResult.h"
#include "transport/HttpErrors.h"

#include "support/LoopbackHttpServer.h"
#include "support/ProxyEnvironment.h"
#include "support/QtPrinters.h"
#include "support/RaisedError.h"
#include "support/TempFolder.h"
#include "support/TinyProxy.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

namespace {

// Builds an in-memory INI with ServerMode=HTTP in [SERVER] and the given text as the body of
// [HTTP]; each key line the caller passes must end in CR LF, or the next key would join it.
TMemIniFile HttpIni(const QString& AHttpSection)
{
    return TMemIniFile::FromText(QStringLiteral("[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\n") + AHttpSection);
}

// One settings case: Name becomes the test's name suffix, Section is the [HTTP] text, and the
// remaining fields are what the connection and its request object must report for it.
struct SettingsRow {
    const char* Name;
    QString Section;
    QString Lib, ProxyServer, ProxyPort;
    bool AutoAuth;
    QString User, Password;
};

class HTTPConnectionSettings : public testing::TestWithParam<SettingsRow> {};

} // namespace

TEST_P(HTTPConnectionSettings, FollowTheKeysRules)
{
    // Created before http_proxy is set, so that variable is set inside this object's scope; the
    // EnabledWithoutServerTakesTheSystemProxy row relies on this value for its system.proxy and
    // 3128.
    ProxyEnvironment environment;
    qputenv("http_proxy", "http://system.proxy:3128/");
    const SettingsRow& row = GetParam();
    TMemIniFile ini = HttpIni(row.Section);
    TfxHTTPConnection connection(&ini);
    // The library name is compared in upper case: "WinHttp" must give WINHTTP, and any other word
    // or no key gives INDY.
    EXPECT_EQ(connection.HttpLibName(), row.Lib);
    EXPECT_EQ(connection.URL(), "http://server/app");
    EXPECT_EQ(connection.HTTP().ProxyServer(), row.ProxyServer);
    EXPECT_EQ(connection.HTTP().ProxyPort(), row.ProxyPort);
    EXPECT_EQ(connection.HTTP().ProxyAutoAuth(), row.AutoAuth);
    EXPECT_EQ(connection.HTTP().ProxyUserName(), row.User);
    EXPECT_EQ(connection.HTTP().ProxyPassword(), row.Password);
    EXPECT_EQ(connection.GetConnectionMode(), "HTTP");
}

// The rows cover these cases. ProxyEnable=FALSE drops the proxy keys. A ProxyServer with no
// ProxyEnable turns the proxy on with automatic authentication and ignores ProxyUser and
// ProxyPassword. ProxyAuthentication of "manual" or "True", in any case, turns automatic
// authentication off and passes the account on. Any other word, such as NTLM, sets neither.
// ProxyPort is passed on as written, even "x".
INSTANTIATE_TEST_SUITE_P(
    Rows, HTTPConnectionSettings,
    testing::Values(
        SettingsRow {"NoKeys", "URL=http://server/app\r\n", "INDY", "", "", false, "", ""},
        SettingsRow {"WinHttpAnyCase", "URL=http://server/app\r\nHttpLib=WinHttp\r\n", "WINHTTP", "", "", false, "", ""},
        SettingsRow {"OtherWordIsIndy", "URL=http://server/app\r\nHttpLib=curl\r\n", "INDY", "", "", false, "", ""},
        SettingsRow {"DisabledProxy",
                     "URL=http://server/app\r\nProxyEnable=FALSE\r\nProxyServer=proxy\r\nProxyPort=8080\r\n", "INDY",
                     "", "", false, "", ""},
        SettingsRow {"EmptyEnableWithServer",
                     "URL=http://server/app\r\nProxyServer=proxy\r\nProxyPort=8080\r\nProxyUser=u\r\nProxyPassword=p\r\n",
                     "INDY", "proxy", "8080", true, "", ""},
        SettingsRow {"EnabledWithoutServerTakesTheSystemProxy", "URL=http://server/app\r\nProxyEnable=true\r\n", "INDY",
                     "system.proxy", "3128", true, "", ""},
        SettingsRow {"ManualAccountInLowerCase",
                     "URL=http://server/app\r\nProxyServer=proxy\r\nProxyPort=x\r\nProxyAuthentication=manual\r\n"
                     "ProxyUser=u\r\nProxyPassword=p\r\n",
                     "INDY", "proxy", "x", false, "u", "p"},
        SettingsRow {"TrueMeansManual",
                     "URL=http://server/app\r\nProxyEnable=TRUE\r\nProxyServer=proxy\r\nProxyAuthentication=True\r\n"
                     "ProxyUser=u\r\nProxyPassword=p\r\n",
                     "INDY", "proxy", "", false, "u", "p"},
        SettingsRow {"OtherAuthenticationSetsNothing",
                     "URL=http://server/app\r\nProxyServer=proxy\r\nProxyAuthentication=NTLM\r\nProxyUser=u\r\n", "INDY",
                     "proxy", "", false, "", ""}),
    [](const testing::TestParamInfo<SettingsRow>& AInfo) { return std::string(AInfo.param.Name); });

// With a null INI the connection reads the client parameters instead, so the test points
// IniFileName at a temporary file with lower-case "http" and "winhttp".
TEST(HTTPConnectionSettings, WithoutIniTheConnectionParametersAnswer)
{
    TempFolder folder;
    QString saved = IniFileName;
    IniFileName = folder.Write("Qeb2Clnt.ini", "[SERVER]\r\nServerMode=http\r\n[HTTP]\r\nURL=http://table/app\r\n"
                                               "HttpLib=winhttp\r\n");
    // Drops the client parameters already read, so the connection sees the new file rather than
    // whatever an earlier test loaded.
    ResetClientIniParams();
    TfxHTTPConnection connection(nullptr);
    EXPECT_EQ(connection.URL(), "http://table/app");
    EXPECT_EQ(connection.HttpLibName(), "WINHTTP");
    // Put back after the checks; EXPECT_EQ does not abort the test, so this always runs and the
    // reset that follows leaves no state for later tests.
    IniFileName = saved;
    ResetClientIniParams();
}

namespace {

// Runs each wire test once per back-end name (INDY, WINHTTP), with a connection whose URL points
// at this fixture's loopback server.
class HTTPConnectionWire : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        // HttpLib takes the test parameter as is, so the connection under test uses the back-end
        // the test instance was made for.
        TMemIniFile ini = HttpIni(QStringLiteral("URL=%1\r\nHttpLib=%2\r\n")
                                      .arg(FServer.Url("/app"), QString::fromStdString(GetParam())));
        FConnection = std::make_shared<TfxHTTPConnection>(&ini);
    }
    bool IsIndy() const { return GetParam() == "INDY"; }

    LoopbackHttpServer FServer;
    std::shared_ptr<TfxHTTPConnection> FConnection;
};

// Builds a task whose UTF-8 form is exactly ASize bytes. The loop pads with 'x' until the text is
// ASize minus 7 bytes, and "</TASK>" adds the last 7. For 100: the 46-byte opening tag, 47 x's and
// the 7-byte close. Below 53 bytes the opening tag alone is too long, so the result is larger than
// asked.
QString Task(int ASize)
{
    QString text = QStringLiteral("<TASK object=\"CLIENTUPDATE\" action=\"get_file\">");
    while (text.toUtf8().size() < ASize - 7)
        text += QStringLiteral("x");
    return text + QStringLiteral("</TASK>");
}

} // namespace

// In the form body, underscores, spaces, quotes and slashes are percent-encoded (job_process
// becomes job%5Fprocess). The session id is 0 until SetSessionID, and the method and session never
// travel as headers in this form.
TEST_P(HTTPConnectionWire, FormRequestsCarryMethodAndSession)
{
    FServer.Handle("/app", [](const httplib::Request&, httplib::Response& res) { res.set_content("<STATUS/>", "text/xml"); });
    QString data;
    FConnection->ProcessJob(QStringLiteral("<TASK a=\"1\"/>"), false, data);
    RecordedRequest got = FServer.LastRequest();
    EXPECT_EQ(got.Body, "method=job%5Fprocess&sessionid=0&task=%3CTASK%20a%3D%221%22%2F%3E");
    EXPECT_EQ(got.Header("Content-Type"), "application/x-www-form-urlencoded;charset=utf-8");
    EXPECT_FALSE(got.HasHeader("method"));
    EXPECT_FALSE(got.HasHeader("sessionid"));
    EXPECT_EQ(data, "<STATUS/>");

    FConnection->SetSessionID(42);
    QVariant status;
    FConnection->GetJobStatus(7, status);
    EXPECT_EQ(FServer.LastRequest().Body, "method=job%5Fget%5Fstatus&sessionid=42&job_id=7");
    // The status must come back as a QString variant, not some other type holding the same text.
    EXPECT_EQ(status.metaType(), QMetaType::fromType<QString>());
    EXPECT_EQ(status.toString(), "<STATUS/>");

    QString fetched;
    FConnection->FetchJob(8, fetched);
    EXPECT_EQ(FServer.LastRequest().Body, "method=job%5Ffetch&sessionid=42&job_id=8");
    QVariant metadata;
    FConnection->GetMetadata(QStringLiteral("Data_Set"), metadata);
    EXPECT_EQ(FServer.LastRequest().Body, "method=get%5Fmetadata&sessionid=42&provider_name=Data%5FSet");

    // Disconnect must put the session id back to 0, as the following fetch shows.
    FConnection->Disconnect();
    FConnection->FetchJob(8, fetched);
    EXPECT_EQ(FServer.LastRequest().Body, "method=job%5Ffetch&sessionid=0&job_id=8");
}

TEST_P(HTTPConnectionWire, BinaryRequestCompressesOnlyLargeTasks)
{
    // A session id beyond 32 bits, so the header must carry all ten digits unchanged.
    FConnection->SetSessionID(9000000000LL);
    QString data;
    QString small = Task(100);
    // Guards the helper's arithmetic: the small task must be exactly 100 bytes, sent as is.
    ASSERT_EQ(small.toUtf8().size(), 100);
    FConnection->ProcessJob(small, true, data);
    RecordedRequest got = FServer.LastRequest();
    EXPECT_EQ(got.Body, small.toUtf8());
    EXPECT_EQ(got.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(got.Header("method"), "job_process");
    EXPECT_EQ(got.Header("sessionid"), "9000000000");

    // 8193 bytes is large enough that the binary body must arrive compressed. It must begin with
    // the "gzipv2" marker followed by the gzip stream's magic bytes, and decompress to the exact
    // task.
    QString large = Task(8193);
    FConnection->ProcessJob(large, true, data);
    got = FServer.LastRequest();
    EXPECT_TRUE(got.Body.startsWith("gzipv2\x1F\x8B\x08\x00"));
    QByteArray unpacked = got.Body;
    DecompressIfMarked(unpacked);
    EXPECT_EQ(unpacked, large.toUtf8());
    EXPECT_EQ(got.Header("method"), "job_process");
}

TEST_P(HTTPConnectionWire, CompressedRepliesAreDecompressed)
{
    // 9000 x's make the reply large enough for CompressIfLarge to pack it. The trailing CR LF
    // checks that the decompressed text is trimmed before it is returned.
    QString reply = QString::fromUtf8("<RESULT>Ответ") + QString(9000, u'x') + QStringLiteral("</RESULT>\r\n");
    QByteArray packed = reply.toUtf8();
    CompressIfLarge(packed);
    FServer.Handle("/app", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(packed.toStdString(), "application/octet-stream");
    });
    QString data;
    FConnection->ProcessJob(QStringLiteral("<TASK/>"), false, data);
    EXPECT_EQ(data, reply.trimmed());

    // The handler captures packed by reference, so this reassignment changes the next reply to a
    // marked body that is no valid stream; the decompressor's error must reach the caller
    // unchanged.
    packed = "gzipv2 not a member";
    EXPECT_EQ(ErrorText([&] { FConnection->ProcessJob(QStringLiteral("<TASK/>"), true, data); }),
              "EZDecompressionError: Data error");
}

// The reply as bytes is what the server sent, decompressed, byte for byte: a sequence that is
// no UTF-8 is not replaced as the text's reading would, and both request forms carry it.
TEST_P(HTTPConnectionWire, RepliesAsBytesAreTheServersBytes)
{
    // The attribute holds the bytes FF FE, which are not valid UTF-8. The bytes call must return
    // them untouched, where a text reading would replace them.
    const QByteArray plain = QByteArray("<RESULT a=\"\xFF\xFE\">") + QString::fromUtf8("Ответ").toUtf8() + "</RESULT>";
    // A lone C3 lead byte before the close tag, in a body made large enough to be compressed, so
    // invalid UTF-8 must survive decompression too.
    QByteArray packed = QByteArray("<RESULT>") + QByteArray(9000, 'x') + "\xC3</RESULT>\r\n";
    CompressIfLarge(packed);
    ASSERT_TRUE(IsCompressed(packed));
    QByteArray sent = plain;
    FServer.Handle("/app", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(sent.toStdString(), "application/octet-stream");
    });
    // Both request forms are tried; the binary one must send the method header and the form one
    // must not, while the reply handling stays the same.
    for (bool binary : {false, true}) {
        sent = plain;
        QByteArray data;
        FConnection->ProcessJobBytes(QStringLiteral("<TASK/>"), binary, data);
        EXPECT_EQ(data, plain) << binary;
        EXPECT_EQ(FServer.LastRequest().HasHeader("method"), binary);
        sent = packed;
        FConnection->ProcessJobBytes(QStringLiteral("<TASK/>"), binary, data);
        // The expected bytes lack the trailing CR LF, so the bytes reply is trimmed at its end
        // just like the text reply.
        EXPECT_EQ(data, QByteArray("<RESULT>") + QByteArray(9000, 'x') + "\xC3</RESULT>") << binary;
        QString text;
        FConnection->ProcessJob(QStringLiteral("<TASK/>"), binary, text);
        // The text reply must equal the bytes decoded by QString::fromUtf8, so any replacement of
        // the invalid C3 byte happens the same way in both paths.
        EXPECT_EQ(text, QString::fromUtf8(data)) << binary;
    }
    sent = "gzipv2 not a member";
    QByteArray data;
    EXPECT_EQ(ErrorText([&] { FConnection->ProcessJobBytes(QStringLiteral("<TASK/>"), false, data); }),
              "EZDecompressionError: Data error");
}

// The handler returns whatever reply holds when the request arrives, so each assignment sets up
// the next call.
TEST_P(HTTPConnectionWire, JobRepliesAreSearchedAsText)
{
    std::string reply;
    FServer.Handle("/app", [&](const httplib::Request&, httplib::Response& res) { res.set_content(reply, "text/xml"); });
    reply = "<RESULT job_id=\"17\"/>";
    EXPECT_EQ(FConnection->StartJob(QStringLiteral("<TASK/>")), 17);
    EXPECT_EQ(FServer.LastRequest().Body, "method=job%5Fstart&sessionid=0&task=%3CTASK%2F%3E");

    reply = "<RESULT ok=\"0\"/>";
    EXPECT_FALSE(FConnection->CancelJob(3));
    EXPECT_EQ(FServer.LastRequest().Body, "method=job%5Fcancel&sessionid=0&job_id=3");
    reply = "<RESULT ok=\"1\"/>";
    EXPECT_TRUE(FConnection->CancelJob(3));

    // A reply without the expected attribute raises an XML format error, and a non-numeric job_id
    // raises EConvertError; rfind at position 0 only checks the message's prefix.
    reply = "<RESULT/>";
    EXPECT_EQ(ErrorText([&] { FConnection->CancelJob(3); }), "Exception: XMLPr.ExtractVal:\rXML format error!");
    reply = "<RESULT job_id=\"seven\"/>";
    EXPECT_EQ(ErrorText([&] { FConnection->StartJob(QStringLiteral("<TASK/>")); }).rfind("EConvertError: ", 0), 0u);
}

TEST_P(HTTPConnectionWire, RefusedConnectionRaisesENErrorWithEAbort)
{
    // A loopback port the helper reports as unused, so the connection is refused at once instead
    // of timing out.
    TMemIniFile ini = HttpIni(QStringLiteral("URL=http://127.0.0.1:%1/app\r\nHttpLib=%2\r\n")
                                  .arg(UnusedLoopbackPort())
                                  .arg(QString::fromStdString(GetParam())));
    TfxHTTPConnection connection(&ini);
    QString data;
    try {
        connection.ProcessJob(QStringLiteral("<TASK/>"), true, data);
        FAIL() << "no error";
    } catch (const ENError& e) {
        // Both back-ends must map the refusal to ENError with E_ABORT, flagged as an invalid
        // server connection and recognised by IsServerConnectionLost.
        EXPECT_EQ(e.Code(), E_ABORT);
        EXPECT_TRUE(e.IsServerConnectionInvalid());
        EXPECT_TRUE(IsServerConnectionLost(e));
        // The message starts with the fixed text and two CRs; the length check shows the
        // back-end's own detail follows.
        EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8("Нет соединения с сервером приложений.\r\r")))
            << e.Message().toStdString();
        EXPECT_GT(e.Message().size(), 40);
    }
}

TEST_P(HTTPConnectionWire, ServerErrorStatusIsNotAConnectionLoss)
{
    FServer.Handle("/app", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("failure", "text/plain");
    });
    QString data;
    std::string error = ErrorText([&] { FConnection->ProcessJob(QStringLiteral("<TASK/>"), false, data); });
    // A 500 is not a lost connection. INDY raises its protocol error with the status line, and
    // WINHTTP raises a plain Exception with the status text.
    if (IsIndy()) {
        EXPECT_EQ(error, "EHttpProtocolError: HTTP/1.1 500 Internal Server Error");
    } else {
        EXPECT_EQ(error, "Exception: Internal Server Error");
    }

    FServer.Handle("/app", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302; // a redirect that never ends in a 200
        res.set_header("Location", "/app");
    });
    // Under both back-ends, the endless redirect ends in a plain Exception carrying the last
    // status text, "Found".
    EXPECT_EQ(ErrorText([&] { FConnection->ProcessJob(QStringLiteral("<TASK/>"), false, data); }), "Exception: Found");
}

TEST_P(HTTPConnectionWire, ConcurrentRequestsKeepTheirOwnHeadersAndReplies)
{
    // Both requests of a round wait at the server until the other has arrived, so they are in
    // flight at the same moment; each reply names what its request carried.
    std::barrier bothArrived(2);
    // The barrier makes each handler call wait for a second one, so the server must run two
    // requests at once. Each reply echoes the method header, or "form" when there is none, plus
    // the body, so a swapped reply shows up.
    FServer.Handle("/app", [&](const httplib::Request& req, httplib::Response& res) {
        bothArrived.arrive_and_wait();
        std::string carried = req.has_header("method") ? "header:" + req.get_header_value("method") : "form";
        res.set_content(carried + "|" + req.body, "text/plain");
    });
    // Every request in both threads must carry session 5: in the header for the binary form, in
    // the body for the form.
    FConnection->SetSessionID(5);
    // The request object's own header list is shared by every thread: the transport must
    // neither send it nor write to it.
    FConnection->HTTP().CustomHeaders() = QStringList {"shared=1"};
    // Each thread keeps its own vector, so the lists are written without locking, and index i
    // pairs with the i-th request.
    constexpr int Rounds = 50;
    std::vector<QString> binaryReplies, formReplies;
    std::thread binary([&] {
        for (int i = 0; i < Rounds; ++i) {
            QString data;
            FConnection->ProcessJob(QStringLiteral("<B%1/>").arg(i), true, data);
            binaryReplies.push_back(data);
        }
    });
    std::thread form([&] {
        for (int i = 0; i < Rounds; ++i) {
            QVariant data;
            FConnection->GetJobStatus(i, data);
            formReplies.push_back(data.toString());
        }
    });
    binary.join();
    form.join();
    ASSERT_EQ(binaryReplies.size(), size_t(Rounds));
    ASSERT_EQ(formReplies.size(), size_t(Rounds));
    for (int i = 0; i < Rounds; ++i) {
        // Binary replies must show the method header and the raw task. Form replies must show no
        // header and the encoded body with the matching job id.
        EXPECT_EQ(binaryReplies[i], QStringLiteral("header:job_process|<B%1/>").arg(i));
        EXPECT_EQ(formReplies[i], QStringLiteral("form|method=job%5Fget%5Fstatus&sessionid=5&job_id=%1").arg(i));
    }
    // The shared header list must be left as set and never sent. Each binary request must carry
    // exactly one method header, so no header is added twice across threads.
    EXPECT_EQ(FConnection->HTTP().CustomHeaders(), QStringList {"shared=1"});
    for (const RecordedRequest& got : FServer.Requests()) {
        EXPECT_FALSE(got.HasHeader("shared"));
        if (got.Header("Content-Type") == "application/octet-stream") {
            EXPECT_EQ(got.HeaderCount("method"), 1);
            EXPECT_EQ(got.Header("sessionid"), "5");
        } else {
            EXPECT_FALSE(got.HasHeader("method"));
            EXPECT_FALSE(got.HasHeader("sessionid"));
        }
    }
}

TEST_P(HTTPConnectionWire, ManualProxySettingsCarryTheRequests)
{
    // A proxy that requires this account; the INI below supplies it with manual authentication and
    // the proxy's port.
    TinyProxy proxy(QStringLiteral("updater"), QStringLiteral("s3cret"));
    TMemIniFile ini = HttpIni(QStringLiteral("URL=%1\r\nHttpLib=%2\r\nProxyServer=127.0.0.1\r\nProxyPort=%3\r\n"
                                             "ProxyAuthentication=Manual\r\nProxyUser=updater\r\nProxyPassword=s3cret\r\n")
                                  .arg(FServer.Url("/app"), QString::fromStdString(GetParam()))
                                  .arg(proxy.Port()));
    TfxHTTPConnection connection(&ini);
    QString data;
    connection.ProcessJob(QStringLiteral("<TASK via=\"proxy\"/>"), true, data);
    EXPECT_EQ(data, "ok");
    // The binary body must reach the server unchanged through the proxy, and the proxy's log must
    // show the path, proving the request went through it.
    EXPECT_EQ(FServer.LastRequest().Body, "<TASK via=\"proxy\"/>");
    EXPECT_TRUE(proxy.Log().contains("/app"));
}

// The same wire tests run under both back-ends, named after the back-end.
INSTANTIATE_TEST_SUITE_P(Backends, HTTPConnectionWire, testing::Values("INDY", "WINHTTP"),
                         [](const testing::TestParamInfo<std::string>& AInfo) { return AInfo.param; });
