// The CORBA transport: its settings, and whole exchanges through the real client library
// "servintf.dll" with the reference server's CORBA endpoint on 127.0.0.1 (logins, requests, a
// long job polled from two threads, failover, a killed server, bad input).

#include "transport/CorbaIntf.h"
#include "transport/HTTPConnection.h"

#include "common/Compression.h"
#include "common/MemIniFile.h"
#include "common/Md5.h"
#include "common/QvComObj.h"
#include "platform/ComErrors.h"
#include "platform/SettingsStore.h"

#include "support/AppServerProcess.h"
#include "support/QtPrinters.h"
#include "support/RaisedError.h"
#include "support/TcpRelay.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <sstream>
#include <thread>

#include <csignal>

namespace {

using TAttrs = std::vector<std::pair<QString, QString>>;

// Registers the classes of the SERVINTF_DLL library at most once per test process, because the
// static's initializer runs only on the first call; each test that needs the library calls this
// first, in any order.
void RegisterLibrary()
{
    static const bool registered = [] {
        RegisterLibraryClasses(QStringLiteral(SERVINTF_DLL));
        return true;
    }();
    (void)registered;
}

// A task document as the client sends it: the object element with "action", the attributes,
// the check value and "zip_result".
QString Task(const QString& AObject, const QString& AAction, const TAttrs& AAttrs = {}, bool AZip = false)
{
    // The element is named after the object, and "action" is its first attribute, so Task("A",
    // "b") prints as <A action="b" ... zip_result="0"/>.
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child(AObject.toUtf8().constData());
    root.append_attribute("action").set_value(AAction.toUtf8().constData());
    for (const auto& [name, value] : AAttrs)
        root.append_attribute(name.toUtf8().constData()).set_value(value.toUtf8().constData());
    // TrustCode gets the object name and a lookup that reads attributes already on the element;
    // TRUST_CODE and zip_result are appended only after it returns, so a lookup of either during
    // that call finds no attribute and an empty value.
    const QString code = TrustCode(AObject, [&](const QString& AName) {
        return QString::fromUtf8(root.attribute(AName.toUtf8().constData()).value());
    });
    root.append_attribute("TRUST_CODE").set_value(code.toLatin1().constData());
    root.append_attribute("zip_result").set_value(AZip ? "1" : "0");
    std::ostringstream out;
    // Raw format without a declaration gives the whole task on one line, as the transports send
    // it.
    root.print(out, "", pugi::format_raw | pugi::format_no_declaration);
    return QString::fromStdString(out.str());
}

// Reads one attribute of the reply's top element; a missing attribute gives an empty string, which
// Login turns into session 0.
QString AttrOf(const QString& AXml, const char* AName)
{
    pugi::xml_document doc;
    doc.load_string(AXml.toUtf8().constData());
    return QString::fromUtf8(doc.first_child().attribute(AName).value());
}

// Wraps the given lines in a [CORBA] section of an in-memory ini; the path is only the name the
// ini carries, and the missing-location message quotes it.
TMemIniFile Ini(const QString& ACorbaSection)
{
    return TMemIniFile::FromText(QStringLiteral("[CORBA]\r\n") + ACorbaSection,
                                 QStringLiteral("/etc/client/Qeb2Clnt.ini"));
}

// Gives the HRESULT of an EOleSysError thrown by AAction, or S_OK when it returns; any other
// exception passes on to the test.
HRESULT CodeOf(const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const EOleSysError& e) {
        return e.ErrorCode();
    }
    return S_OK;
}

// -1 stays as the result when GetSessionID fails, and the failure is recorded as well.
std::int32_t SessionOf(ServIntf::IService* AService)
{
    std::int32_t session = -1;
    EXPECT_EQ(AService->GetSessionID(&session), S_OK);
    return session;
}

// A port nobody listens on (bound and closed again).
int DeadPort()
{
    // Port 0 lets the system pick a free port; the server closes on return, so nothing listens
    // there afterwards, though another process could take it meanwhile.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

TEST(CorbaIntfSettings, LocationsAreBuiltFromTheServerListAndExplicitOnesStay)
{
    // Each ';'-separated host:port of Server becomes a corbaloc IIOP 1.2 location per provider,
    // and the list is joined with ';' again; an explicit TransactEngine entry is kept as written.
    TMemIniFile ini = Ini(QStringLiteral("Server=hostA:2809;hostB:2810\r\n"
                                         "TransactEngine=corbaloc:iiop:1.2@engine:1/TE\r\n"
                                         "UseSSL=true\r\nSSLProvider=Lib.Certs\r\n"));
    TCorbaIntf corba(&ini);
    EXPECT_EQ(corba.SessionProviderLocation(), QStringLiteral("corbaloc:iiop:1.2@hostA:2809/SessionProvider;"
                                                              "corbaloc:iiop:1.2@hostB:2810/SessionProvider"));
    EXPECT_EQ(corba.DataSetProviderLocation(), QStringLiteral("corbaloc:iiop:1.2@hostA:2809/DataSetProvider;"
                                                              "corbaloc:iiop:1.2@hostB:2810/DataSetProvider"));
    EXPECT_EQ(corba.TransactEngineLocation(), QStringLiteral("corbaloc:iiop:1.2@engine:1/TE"));
    EXPECT_TRUE(corba.UseSSL());
    EXPECT_EQ(corba.SSLCertificateProviderName(), QStringLiteral("Lib.Certs"));
    EXPECT_EQ(corba.GetConnectionMode(), QStringLiteral("CORBA"));

    // "yes" does not switch SSL on, while "true" here and "TRUE" in other tests do.
    TMemIniFile plain = Ini(QStringLiteral("Server=h:1\r\nUseSSL=yes\r\n"));
    EXPECT_FALSE(TCorbaIntf(&plain).UseSSL());
}

TEST(CorbaIntfSettings, MissingLocationsNameTheIniFile)
{
    const QString expected = QStringLiteral("В ini-файле '/etc/client/Qeb2Clnt.ini' не найдены параметры соединения к серверу");
    // An empty section, one with only UseSSL, and one with explicit SessionProvider and
    // DataSetProvider locations but no Server line all make the constructor throw this message.
    for (const QString& section : {QString(), QStringLiteral("UseSSL=TRUE\r\n"),
                                   QStringLiteral("SessionProvider=corbaloc:iiop:1.2@a:1/S\r\n"
                                                  "DataSetProvider=corbaloc:iiop:1.2@a:1/D\r\n")}) {
        TMemIniFile ini = Ini(section);
        // The constructor alone throws; the section text is printed with any failure to show which
        // case it was.
        EXPECT_EQ(MessageOf([&] { TCorbaIntf corba(&ini); }), expected) << section.toStdString();
    }
}

TEST(CorbaIntfLibrary, AnUnregisteredLibraryBesideNoProgramIsNotFound)
{
    RegisterLibrary();
    QString path;
    // The registered path is kept so it can be put back at the end; without the reinsert, later
    // tests in this process could no longer find the library.
    ASSERT_TRUE(FindClassLibrary(ServIntf::Class::ORB, path));
    // With the class unregistered, the lookup can only search beside the test program.
    LibrariesByClassID().remove(ServIntf::Class::ORB);
    // The test program's folder holds no "servintf.dll".
    EXPECT_EQ(MessageOf([] { TCorbaIntf::LoadLibrary(); }),
              QStringLiteral("Необходимая библиотека \"ServIntf.dll\" не найдена!"));
    LibrariesByClassID().insert(ServIntf::Class::ORB, path);
    // Once the path is back, loading succeeds again.
    EXPECT_NO_THROW(TCorbaIntf::LoadLibrary());
}

TEST(CorbaIntfLibrary, SessionIdsTravelAsTheirLow32Bits)
{
    RegisterLibrary();
    TMemIniFile ini = Ini(QStringLiteral("Server=127.0.0.1:1\r\n"));
    TCorbaIntf corba(&ini);
    corba.Connect(QStringLiteral("nobody"), false); // makes the objects; nothing is sent yet
    // SetSessionID takes 64 bits but each service object receives only the low 32: (7 << 32) |
    // 0x89ABCDEF is read back as 0x89ABCDEF, negative as an int32, hence the quint32 cast before
    // comparing.
    corba.SetSessionID((qint64(7) << 32) | 0x89ABCDEF);
    for (ServIntf::IService* service : {static_cast<ServIntf::IService*>(corba.SessionProvider().Get()),
                                        static_cast<ServIntf::IService*>(corba.TransactEngine().Get()),
                                        static_cast<ServIntf::IService*>(corba.DataSetProvider().Get())})
        EXPECT_EQ(quint32(SessionOf(service)), 0x89ABCDEFu);
    // Disconnect releases the objects that Connect made, leaving the ORB and engine pointers
    // empty.
    corba.Disconnect();
    EXPECT_FALSE(corba.Orb());
    EXPECT_FALSE(corba.TransactEngine());
}

TEST(CorbaIntfLibrary, SSLProviderIsAskedOnlyForPasswordLogins)
{
    RegisterLibrary();
    TMemIniFile ini = Ini(QStringLiteral("Server=127.0.0.1:1\r\nUseSSL=TRUE\r\nSSLProvider=Nowhere.Certificates\r\n"));
    TCorbaIntf corba(&ini);
    // With the second argument true, Connect never looks up the SSL provider class, so an
    // unregistered name does no harm.
    EXPECT_NO_THROW(corba.Connect(QStringLiteral("user"), true));
    corba.Disconnect();
    // With false, the provider class is looked up and the unregistered name comes back in the
    // message; Disconnect comes first so this Connect starts from no objects.
    EXPECT_EQ(MessageOf([&] { corba.Connect(QStringLiteral("user"), false); }),
              QStringLiteral("Класс Nowhere.Certificates не зарегистрирован."));
    corba.Disconnect();
}

TEST(CorbaIntfLibrary, DisconnectAfterAConnectThatFailedAtTheTransactionEngine)
{
    RegisterLibrary();
    TMemIniFile ini = Ini(QStringLiteral("Server=127.0.0.1:1\r\n"));
    TCorbaIntf corba(&ini);
    QString path;
    // Unregistering the transaction engine's class makes Connect fail at that object, after some
    // others were already made.
    ASSERT_TRUE(FindClassLibrary(ServIntf::Class::TransactEngine, path));
    LibrariesByClassID().remove(ServIntf::Class::TransactEngine);
    // The message names the class by its id.
    EXPECT_TRUE(MessageOf([&] { corba.Connect(QStringLiteral("nobody"), false); }).startsWith(QStringLiteral("Класс {FF070A59")));
    LibrariesByClassID().insert(ServIntf::Class::TransactEngine, path);

    // The ORB and data set provider made before the failure stay, while the transaction engine and
    // session provider are absent.
    TComPtr<ServIntf::IDataSetProvider> dataSets = corba.DataSetProvider();
    ASSERT_TRUE(dataSets);
    ASSERT_TRUE(corba.Orb());
    EXPECT_FALSE(corba.TransactEngine());
    EXPECT_FALSE(corba.SessionProvider());
    // The test's own reference keeps the data set provider alive through Disconnect, so it can
    // show that Disconnect sets its session id to 0 before releasing it.
    dataSets->SetSessionID(42);
    corba.Disconnect();
    EXPECT_EQ(SessionOf(dataSets.Get()), 0);
    EXPECT_FALSE(corba.DataSetProvider());
    EXPECT_FALSE(corba.Orb());
    // Operations without a connection say so instead of touching missing objects.
    QString reply;
    // ProcessJob checks for an open connection first and throws this message.
    EXPECT_EQ(MessageOf([&] { corba.ProcessJob(QStringLiteral("<A/>"), false, reply); }),
              QStringLiteral("Соединение с сервером приложений не открыто"));
}

TEST(CorbaIntfLibrary, ABadLocationIsRefusedWithTheLibrarysReason)
{
    RegisterLibrary();
    // A TransactEngine value that is not a corbaloc location.
    TMemIniFile ini = Ini(QStringLiteral("Server=127.0.0.1:1\r\nTransactEngine=http://127.0.0.1/TE\r\n"));
    TCorbaIntf corba(&ini);
    try {
        corba.Connect(QStringLiteral("nobody"), false);
        ADD_FAILURE() << "Connect accepted a location that is none";
    } catch (const EOleSysError& e) {
        // The library's HRESULT and reason are passed on unchanged.
        EXPECT_EQ(e.ErrorCode(), E_INVALIDARG);
        EXPECT_EQ(e.Message(), QStringLiteral("Not an object location: \"http://127.0.0.1/TE\""));
    }
    // Disconnect after a refused Connect must not throw.
    corba.Disconnect();
}

class CorbaExchange : public testing::Test {
protected:
    void StartServer(const QStringList& AExtra = {})
    {
        RegisterLibrary();
        // The server's folder gets a MainController.exe file before the server starts there.
        FRoot.Write(QStringLiteral("MainController.exe"), QByteArray("client"));
        FServer = std::make_unique<AppServerProcess>(
            FRoot.Path(), QStringList {QStringLiteral("--corba"), QStringLiteral("127.0.0.1:0")} + AExtra);
        ASSERT_GT(FServer->CorbaPort(), 0);
    }

    std::unique_ptr<TCorbaIntf> Client(const QString& AServers)
    {
        // The ini is a local that ends on return while the client lives on, so the client may read
        // it only during construction and Connect.
        TMemIniFile ini = Ini(QStringLiteral("Server=") + AServers + QStringLiteral("\r\n"));
        auto corba = std::make_unique<TCorbaIntf>(&ini);
        corba->Connect(QStringLiteral("nobody"), false);
        return corba;
    }
    QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(FServer->CorbaPort()); }

    // Logs in as "nobody", reads SESSION_ID from the reply and gives it to the client so later
    // requests carry it; a reply without that attribute gives 0 and a failed expectation.
    qint64 Login(TCorbaIntf& ACorba)
    {
        QString reply;
        ACorba.ProcessJob(Task(QStringLiteral("SESSIONPROVIDER"), QStringLiteral("login"),
                               {{QStringLiteral("LOGIN"), QStringLiteral("nobody")},
                                {QStringLiteral("PASSWORD"), PasswordFormOfEmpty()}}),
                          false, reply);
        const qint64 session = AttrOf(reply, "SESSION_ID").toLongLong();
        EXPECT_NE(session, 0) << reply.toStdString();
        ACorba.SetSessionID(session);
        return session;
    }

    // The password value is "ver3:" followed by the upper-case hex MD5 of empty bytes.
    static QString PasswordFormOfEmpty() { return QStringLiteral("ver3:") + Md5Hex(QByteArray()).toUpper(); }

    TempFolder FRoot;
    std::unique_ptr<AppServerProcess> FServer;
};

TEST_F(CorbaExchange, SessionCheckLoginRequestAndLogout)
{
    StartServer();
    auto corba = Client(Address());
    QString reply;
    // Before any login the server reports no session for this name.
    corba->ProcessJob(Task(QStringLiteral("SESSIONPROVIDER"), QStringLiteral("check_sessions_count"),
                           {{QStringLiteral("LOGIN"), QStringLiteral("nobody")}}),
                      false, reply);
    EXPECT_EQ(AttrOf(reply, "session_already_exists"), QStringLiteral("0")) << reply.toStdString();

    const qint64 session = Login(*corba);
    bool alive = false;
    ASSERT_EQ(corba->SessionProvider()->IsSessionAlive(&alive), S_OK);
    EXPECT_TRUE(alive); // found by the low 32 bits of an id that is (almost surely) larger

    // A request that needs the session just set.
    corba->ProcessJob(Task(QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description")), false, reply);
    EXPECT_TRUE(reply.startsWith(QStringLiteral("<CLIENTUPDATE"))) << reply.toStdString();

    // Over 8192 bytes, compressed on the way: the server reads it as the same request.
    corba->ProcessJob(Task(QStringLiteral("SESSIONPROVIDER"), QStringLiteral("check_sessions_count"),
                           {{QStringLiteral("LOGIN"), QString(20000, QLatin1Char('x'))}}),
                      true, reply);
    EXPECT_EQ(AttrOf(reply, "session_already_exists"), QStringLiteral("0")) << reply.left(300).toStdString();

    // PrepareLogout comes before the logout request is sent.
    corba->PrepareLogout();
    corba->ProcessJob(Task(QStringLiteral("SESSIONPROVIDER"), QStringLiteral("logout"),
                           {{QStringLiteral("SESSION_ID"), QString::number(session)}}),
                      false, reply);
    EXPECT_FALSE(reply.startsWith(QStringLiteral("error:"))) << reply.toStdString();
    // After logout the session provider no longer finds the session.
    ASSERT_EQ(corba->SessionProvider()->IsSessionAlive(&alive), S_OK);
    EXPECT_FALSE(alive);
    corba->Disconnect();

    // The log marks the login request as sent without a session and the later request as sent with
    // one.
    const QString log = FServer->Log();
    EXPECT_TRUE(log.contains(QStringLiteral("CORBA job_process SESSIONPROVIDER/login session=no -> ok")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("CORBA job_process CLIENTUPDATE/get_resource_description session=yes -> ok")))
        << log.toStdString();
}

TEST_F(CorbaExchange, ALongJobIsPolledToCompletionFromTwoThreads)
{
    // This fault makes the server answer the request with a job that must be polled 8 times before
    // it completes.
    StartServer({QStringLiteral("--fault"),
                 QStringLiteral("on=CLIENTUPDATE/get_resource_description do=long-job polls=8")});
    auto corba = Client(Address());
    Login(*corba);
    QString reply;
    corba->ProcessJob(Task(QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description")), false, reply);
    ASSERT_TRUE(reply.startsWith(QStringLiteral("job started:"))) << reply.toStdString();
    // "job started:" is 12 characters, so mid(12) is what follows it; a reply of "job started:3"
    // gives job 3.
    const int job = reply.mid(12).toInt();

    std::atomic<int> polls {0};
    std::atomic<bool> done {false};
    std::atomic<int> failures {0};
    // Each thread polls until either thread marks completion; a thrown error or a status that is
    // not a list of six values counts as a failure and ends that thread.
    auto poll = [&] {
        while (!done) {
            QVariant status;
            try {
                corba->GetJobStatus(job, status);
            } catch (const Exception&) {
                ++failures;
                return;
            }
            const QVariantList values = status.toList();
            if (values.size() != 6) {
                ++failures;
                return;
            }
            ++polls;
            // The job counts as finished once the second value reaches the first.
            if (values[1].toInt() >= values[0].toInt())
                done = true;
        }
    };
    // Two threads share one client, so status calls run concurrently on the same connection.
    std::thread first(poll), second(poll);
    first.join();
    second.join();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(done);
    // Together the threads polled at least as often as the fault requires.
    EXPECT_GE(polls, 8);

    // After completion the fetch returns the finished document.
    corba->FetchJob(job, reply);
    EXPECT_TRUE(reply.startsWith(QStringLiteral("<CLIENTUPDATE"))) << reply.toStdString();
    // Fetched means gone: a second fetch is the server's error reply, a status call a refusal.
    corba->FetchJob(job, reply);
    EXPECT_TRUE(reply.startsWith(QStringLiteral("error:"))) << reply.toStdString();
    QVariant status;
    // A fetched job is unknown to the server, so status gives E_FAIL and cancelling gives false.
    EXPECT_EQ(CodeOf([&] { corba->GetJobStatus(job, status); }), E_FAIL);
    EXPECT_FALSE(corba->CancelJob(job));
}

TEST_F(CorbaExchange, StartJobCancelAndMetadataGoThroughTheirOwnCalls)
{
    StartServer();
    auto corba = Client(Address());
    Login(*corba);
    // StartJob returns the job id at once instead of a reply.
    const int job = corba->StartJob(Task(QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description")));
    EXPECT_GT(job, 0);
    // Cancel succeeds on a job that was just started.
    EXPECT_TRUE(corba->CancelJob(job));
    QVariant metadata;
    try {
        // GetMetadata for a data set name the server lacks throws E_FAIL, and the message names
        // the data set.
        corba->GetMetadata(QStringLiteral("Clients"), metadata);
        ADD_FAILURE() << "this server publishes no data sets";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), E_FAIL);
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Clients"))) << e.Message().toStdString();
    }
}

TEST_F(CorbaExchange, TheFirstAddressDeadTheSecondAnswers)
{
    StartServer();
    const QString dead = QStringLiteral("127.0.0.1:%1").arg(DeadPort());
    // The dead address comes first in Server, so the client must move on to the second.
    auto corba = Client(dead + QLatin1Char(';') + Address());
    Login(*corba);
    char16_t* active = nullptr;
    // The active location is a string allocated by the library that the caller frees with
    // CoTaskMemFree.
    ASSERT_EQ(corba->TransactEngine()->GetActiveLocation(&active), S_OK);
    const QString location = QString::fromUtf16(active);
    CoTaskMemFree(active);
    // The location is the second address's transaction engine.
    EXPECT_EQ(location, QStringLiteral("corbaloc:iiop:1.2@%1/TransactEngine").arg(Address()));

    // Every address dead: the lost-connection code.
    auto lost = Client(dead);
    QString reply;
    // The request fails with E_ABORT.
    EXPECT_EQ(CodeOf([&] { lost->ProcessJob(Task(QStringLiteral("SESSIONPROVIDER"), QStringLiteral("check_sessions_count")), false, reply); }),
              E_ABORT);
}

TEST_F(CorbaExchange, AServerKilledMidExchangeIsALostConnection)
{
    // The server waits 5000 ms before answering this request.
    StartServer({QStringLiteral("--fault"), QStringLiteral("on=CLIENTUPDATE/get_resource_description do=delay ms=5000")});
    auto corba = Client(Address());
    Login(*corba);
    // Killed while the request is in the server's hands.
    std::thread killer([pid = pid_t(FServer->Pid())] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, SIGKILL);
    });
    QString reply;
    QElapsedTimer timer;
    timer.start();
    try {
        corba->ProcessJob(Task(QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description")), false, reply);
        ADD_FAILURE() << "a dead server answered";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), E_ABORT);
        // IsServerConnectionLost recognises this error, and the message opens with the
        // lost-connection text.
        EXPECT_TRUE(IsServerConnectionLost(e));
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Нет соединения с сервером приложений."))) << e.Message().toStdString();
    }
    killer.join();
    EXPECT_LT(timer.elapsed(), 4000); // the client did not sit out the server's delay
    QVariant status;
    // After the loss, a further call on the same client also gives E_ABORT; job 1 is any id.
    EXPECT_EQ(CodeOf([&] { corba->GetJobStatus(1, status); }), E_ABORT);
}

TEST_F(CorbaExchange, BadInputIsRefusedAndTheServerKeepsServing)
{
    StartServer();
    // Garbage where a GIOP message belongs.
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(FServer->CorbaPort()));
        ASSERT_TRUE(socket.waitForConnected(5000));
        // Eight bytes of text and 64 filler bytes, which are not a GIOP header.
        socket.write(QByteArray("NOT GIOP") + QByteArray(64, 'z'));
        socket.waitForBytesWritten(5000);
        EXPECT_TRUE(socket.waitForDisconnected(5000)); // the server drops such a peer
    }
    auto corba = Client(Address());
    // The extended interface exposes ProcessRequest, which sends raw bytes with no encoding by the
    // client.
    TComPtr<ServIntf::ITransactEngineEx> engine = corba->TransactEngine().Query<ServIntf::ITransactEngineEx>();
    ASSERT_TRUE(engine);
    // A body that claims compression but carries none.
    const QByteArray broken = "gzipv2 no gzip";
    std::int32_t size = 0;
    std::uint8_t* bytes = nullptr;
    // The call itself succeeds; the refusal arrives as an "error:" reply text.
    ASSERT_EQ(engine->ProcessRequest(std::int32_t(broken.size()), reinterpret_cast<const std::uint8_t*>(broken.data()),
                                     &size, &bytes),
              S_OK);
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(bytes), size);
    // The reply buffer comes from the library, and the caller frees it.
    CoTaskMemFree(bytes);
    EXPECT_TRUE(reply.startsWith(QStringLiteral("error:"))) << reply.toStdString();
    EXPECT_TRUE(reply.contains(QStringLiteral("Не удалось распаковать запрос"))) << reply.toStdString();

    // A session the server never gave.
    corba->SetSessionID(0x12345);
    QString text;
    // A session id the server never issued produces an error reply instead of an exception.
    corba->ProcessJob(Task(QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description")), false, text);
    EXPECT_TRUE(text.startsWith(QStringLiteral("error:"))) << text.toStdString();

    // An object the server does not have (a wrong key in an explicit location).
    TMemIniFile ghostIni = Ini(QStringLiteral("Server=%1\r\nTransactEngine=corbaloc:iiop:1.2@%1/Released\r\n").arg(Address()));
    TCorbaIntf ghost(&ghostIni);
    ghost.Connect(QStringLiteral("nobody"), false);
    try {
        ghost.ProcessJob(Task(QStringLiteral("SESSIONPROVIDER"), QStringLiteral("check_sessions_count")), false, text);
        ADD_FAILURE() << "an object that does not exist answered";
    } catch (const EOleSysError& e) {
        // A missing object is E_FAIL with the CORBA exception name first, and it is not taken for
        // a lost connection, unlike a dead address.
        EXPECT_EQ(e.ErrorCode(), E_FAIL);
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("CORBA::OBJECT_NOT_EXIST"))) << e.Message().toStdString();
        EXPECT_FALSE(IsServerConnectionLost(e));
    }

    // Still serving.
    corba->SetSessionID(0);
    Login(*corba);
    corba->ProcessJob(Task(QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description")), false, text);
    // The same server still answers normal requests after all the bad input.
    EXPECT_TRUE(text.startsWith(QStringLiteral("<CLIENTUPDATE"))) << text.toStdString();
}

TEST_F(CorbaExchange, TheSameRequestsGetTheSameRepliesOverHttpAndCorba)
{
    // A resource list long enough that its description is sent compressed when asked.
    QString resources = QStringLiteral("<RESOURCELIST><RESOURCE>");
    // 400 groups make the description longer than 8192 characters.
    for (int i = 0; i < 400; ++i)
        resources += QStringLiteral("<R%1 NAME=\"Group %1\"><ITEM><I PATH=\"modules/group%1/*.bpl\"/></ITEM></R%1>").arg(i);
    resources += QStringLiteral("</RESOURCE></RESOURCELIST>");
    // Write returns the file's path, which is passed as the server's resource list.
    StartServer({QStringLiteral("--resources"), FRoot.Write(QStringLiteral("resources.xml"), resources.toUtf8())});
    TMemIniFile httpIni = TMemIniFile::FromText(
        QStringLiteral("[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=%1\r\n").arg(FServer->Url()));
    // Both connections talk to the same server process, one over HTTP and one over CORBA.
    const INServerConnectionPtr http = CreateHTTPConnection(&httpIni);
    TMemIniFile corbaIni = Ini(QStringLiteral("Server=") + Address() + QStringLiteral("\r\n"));
    const INServerConnectionPtr corba = CreateCorbaConnection(&corbaIni);

    // Sends the same sequence over one connection and collects the replies: 0 session check, 1
    // login, 2 description with compression allowed, 3 zipped description, 4 unknown action, 5
    // logout.
    auto walk = [this](INServerConnection& AConnection) {
        QStringList replies;
        AConnection.Connect(QStringLiteral("nobody"), false);
        QString reply;
        AConnection.ProcessJob(Task(QStringLiteral("SESSIONPROVIDER"), QStringLiteral("check_sessions_count"),
                                    {{QStringLiteral("LOGIN"), QStringLiteral("nobody")}}),
                               false, reply);
        replies << reply;
        AConnection.ProcessJob(Task(QStringLiteral("SESSIONPROVIDER"), QStringLiteral("login"),
                                    {{QStringLiteral("LOGIN"), QStringLiteral("nobody")},
                                     {QStringLiteral("PASSWORD"), PasswordFormOfEmpty()}}),
                               false, reply);
        const QString session = AttrOf(reply, "SESSION_ID");
        // Each login gets its own id, so the id is replaced by <id> to let the two lists compare
        // equal.
        replies << QString(reply).replace(session, QStringLiteral("<id>"));
        AConnection.SetSessionID(session.toLongLong());
        // Here the request may be compressed.
        AConnection.ProcessJob(Task(QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description")), true, reply);
        replies << reply;
        // zip_result is 1 here, so the server sends the reply compressed and the client decodes
        // it.
        AConnection.ProcessJob(Task(QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description"), {}, true),
                               false, reply);
        replies << reply;
        // The same reply as bytes: decompressed alike, and the very bytes of the text.
        QByteArray bytes;
        AConnection.ProcessJobBytes(Task(QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description"), {}, true),
                                    false, bytes);
        // ProcessJobBytes gives the decoded reply as bytes equal to the UTF-8 of the text reply.
        EXPECT_EQ(bytes, reply.toUtf8());
        AConnection.ProcessJob(Task(QStringLiteral("CLIENTUPDATE"), QStringLiteral("no_such_action")), false, reply);
        replies << reply;
        AConnection.PrepareLogout();
        AConnection.ProcessJob(Task(QStringLiteral("SESSIONPROVIDER"), QStringLiteral("logout"),
                                    {{QStringLiteral("SESSION_ID"), session}}),
                               false, reply);
        replies << reply;
        AConnection.Disconnect();
        return replies;
    };
    // HTTP runs first, then CORBA, against the same server.
    const QStringList overHttp = walk(*http);
    const QStringList overCorba = walk(*corba);
    EXPECT_EQ(overCorba, overHttp);
    EXPECT_TRUE(overCorba.value(4).startsWith(QStringLiteral("error:"))) << overCorba.value(4).toStdString();
    // The zipped description: compressed on the wire, whole and without the trailing line break
    // once decoded.
    EXPECT_GT(overCorba.value(3).size(), 8192);
    EXPECT_TRUE(overCorba.value(3).endsWith(QStringLiteral("/>"))) << overCorba.value(3).right(40).toStdString();
    // A separate raw client is used because ProcessRequest shows the reply as it travels, before
    // decoding.
    TMemIniFile rawIni = Ini(QStringLiteral("Server=") + Address() + QStringLiteral("\r\n"));
    TCorbaIntf raw(&rawIni);
    raw.Connect(QStringLiteral("nobody"), false);
    Login(raw);
    const QByteArray task = Task(QStringLiteral("CLIENTUPDATE"), QStringLiteral("get_resource_description"), {}, true).toUtf8();
    TComPtr<ServIntf::ITransactEngineEx> engine = raw.TransactEngine().Query<ServIntf::ITransactEngineEx>();
    std::int32_t size = 0;
    std::uint8_t* bytes = nullptr;
    ASSERT_EQ(engine->ProcessRequest(std::int32_t(task.size()), reinterpret_cast<const std::uint8_t*>(task.constData()),
                                     &size, &bytes),
              S_OK);
    const QByteArray wire(reinterpret_cast<const char*>(bytes), size);
    CoTaskMemFree(bytes);
    // The undecoded reply is compressed and under half the size of the decoded one, which is over
    // 8192 characters.
    EXPECT_TRUE(IsCompressed(wire));
    EXPECT_LT(wire.size(), overCorba.value(3).toUtf8().size() / 2);
}

namespace {

// Runs a command in AFolder; false when it fails.
bool RunTool(const QString& AFolder, const QString& AProgram, const QStringList& AArguments)
{
    QProcess process;
    process.setWorkingDirectory(AFolder);
    process.start(AProgram, AArguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A certificate authority and a server certificate it signed, made by openssl: "<name>-ca.pem"
// and "<name>-server.pem" (the server's key and certificate in one file).
void MakeCertificates(const TempFolder& AFolder, const QString& AName)
{
    const QString dir = AFolder.Path();
    // Prime256v1 EC keys; -nodes leaves each key unencrypted.
    const QStringList key {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                           QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // A self-signed authority certificate, valid for two days.
    ASSERT_TRUE(RunTool(dir, QStringLiteral("openssl"),
                    QStringList {QStringLiteral("req"), QStringLiteral("-x509")} + key
                        + QStringList {QStringLiteral("-keyout"), AName + QStringLiteral("-ca.key"), QStringLiteral("-out"),
                                       AName + QStringLiteral("-ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                       QStringLiteral("-subj"), QStringLiteral("/CN=") + AName + QStringLiteral(" CA")}));
    ASSERT_TRUE(RunTool(dir, QStringLiteral("openssl"),
                    QStringList {QStringLiteral("req")} + key
                        + QStringList {QStringLiteral("-keyout"), AName + QStringLiteral("-server.key"), QStringLiteral("-out"),
                                       AName + QStringLiteral("-server.csr"), QStringLiteral("-subj"),
                                       QStringLiteral("/CN=127.0.0.1")}));
    // The authority signs the request, making the server certificate; -CAcreateserial creates the
    // serial file on the first run.
    ASSERT_TRUE(RunTool(dir, QStringLiteral("openssl"),
                    {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), AName + QStringLiteral("-server.csr"),
                     QStringLiteral("-CA"), AName + QStringLiteral("-ca.pem"), QStringLiteral("-CAkey"),
                     AName + QStringLiteral("-ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                     AName + QStringLiteral("-server.crt"), QStringLiteral("-days"), QStringLiteral("2")}));
    // Key and certificate are joined into one file for the server's --corba-cert option.
    AFolder.Write(AName + QStringLiteral("-server.pem"),
                  AFolder.Read(AName + QStringLiteral("-server.key")) + AFolder.Read(AName + QStringLiteral("-server.crt")));
}

} // namespace

// Runs the client as a separate helper process so each run reads its own settings store and ini,
// against servers started with SSL options.
class CorbaSSL : public CorbaExchange {
protected:
    // The client in a process of its own, with the library's settings-store certificate
    // provider trusting the "good" authority only; its output line.
    QString RunClient(int APort, bool AUseSSL, const QString& ALogin, const TAttrs& AMoreSettings = {})
    {
        const QString config = FCerts.FilePath(QStringLiteral("config"));
        // Trust is limited to the "good" authority; AMoreSettings go under the per-user key for
        // "user", which is the user name passed to the helper.
        TSettingsStore(config + QStringLiteral("/ClientUpdater/user.store")).Update([&](TSettingsTree& ATree) {
            ATree.SetValue(QStringLiteral("Software\\ServIntf\\SSL"),
                           TSettingsValue::String(QStringLiteral("TrustedAuthorities"),
                                                  FCerts.FilePath(QStringLiteral("good-ca.pem"))));
            for (const auto& [name, value] : AMoreSettings)
                ATree.SetValue(QStringLiteral("Software\\ServIntf\\SSL\\Users\\user"), TSettingsValue::String(name, value));
            return true;
        });
        // The ini points at APort, which is either the server's own port or a relay in front of
        // it.
        const QString ini = FCerts.Write(
            QStringLiteral("Qeb2Clnt.ini"),
            QStringLiteral("[CORBA]\r\nServer=127.0.0.1:%1\r\nUseSSL=%2\r\nSSLProvider=ServIntf.SettingsCertificateProvider\r\n")
                .arg(APort)
                .arg(AUseSSL ? QStringLiteral("TRUE") : QStringLiteral("FALSE"))
                .toUtf8());
        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The helper's XDG config folder is the config folder, where the store was just written.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        // Leak reports are switched off in the helper's environment.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        client.setProcessEnvironment(env);
        client.start(QStringLiteral(CORBA_CLIENT_HELPER), {ini, QStringLiteral("user"), ALogin});
        EXPECT_TRUE(client.waitForFinished(60000));
        // Only the helper's trimmed standard output is returned: a "reply: ..." line or an "error
        // <code>: ..." line.
        return QString::fromUtf8(client.readAllStandardOutput()).trimmed();
    }

    QString Bundle(const QString& AName) const { return FCerts.FilePath(AName + QStringLiteral("-server.pem")); }

    TempFolder FCerts;
};

TEST_F(CorbaSSL, RequestsTravelEncryptedAndAnUntrustedServerIsRefused)
{
    MakeCertificates(FCerts, QStringLiteral("good"));
    MakeCertificates(FCerts, QStringLiteral("rogue"));
    const QString marker = QStringLiteral("login-that-must-not-be-seen");

    // Plain CORBA through the relay: the request text is there to see.
    StartServer();
    {
        // The relay records every byte passed between client and server.
        TcpRelay relay(FServer->CorbaPort());
        const QString out = RunClient(relay.Port(), false, marker);
        EXPECT_TRUE(out.startsWith(QStringLiteral("reply: <SESSIONPROVIDER"))) << out.toStdString();
        EXPECT_TRUE(relay.Seen().contains(marker.toUtf8()));
    }

    // Assigning a new AppServerProcess destroys the previous one; this one serves only SSL, with
    // the good certificate.
    FServer = std::make_unique<AppServerProcess>(
        FRoot.Path(), QStringList {QStringLiteral("--corba"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--corba-ssl"),
                                   QStringLiteral("--corba-cert"), Bundle(QStringLiteral("good"))});
    {
        TcpRelay relay(FServer->CorbaPort());
        const QString out = RunClient(relay.Port(), true, marker);
        EXPECT_TRUE(out.startsWith(QStringLiteral("reply: <SESSIONPROVIDER"))) << out.toStdString();
        // Bytes did pass through the relay, but neither the login nor the object name appears
        // among them.
        EXPECT_FALSE(relay.Seen().isEmpty());
        EXPECT_FALSE(relay.Seen().contains(marker.toUtf8()));
        EXPECT_FALSE(relay.Seen().contains("SESSIONPROVIDER"));
    }
    // A plain client cannot talk to the SSL endpoint.
    EXPECT_TRUE(RunClient(FServer->CorbaPort(), false, marker).startsWith(QStringLiteral("error 80004004")));

    // A server whose certificate no trusted authority signed.
    FServer = std::make_unique<AppServerProcess>(
        FRoot.Path(), QStringList {QStringLiteral("--corba"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--corba-ssl"),
                                   QStringLiteral("--corba-cert"), Bundle(QStringLiteral("rogue"))});
    // The rogue authority is not trusted, so the client gives up before sending.
    const QString refused = RunClient(FServer->CorbaPort(), true, marker);
    EXPECT_TRUE(refused.startsWith(QStringLiteral("error 80004004: Нет соединения с сервером приложений.")))
        << refused.toStdString();
    // The server's log records no session check, so the request never reached processing.
    EXPECT_FALSE(FServer->Log().contains(QStringLiteral("check_sessions_count"))) << FServer->Log().toStdString();
}

TEST_F(CorbaSSL, AClientCertificateWithAnEncryptedKeyOfItsOwnIsShown)
{
    MakeCertificates(FCerts, QStringLiteral("good"));
    MakeCertificates(FCerts, QStringLiteral("rogue"));
    // The client's key encrypted with a password that lives in a file only its owner reads.
    const QString dir = FCerts.Path();
    // Without -nodes, the client key is written encrypted with this passphrase.
    ASSERT_TRUE(RunTool(dir, QStringLiteral("openssl"),
                    {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                     QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-passout"), QStringLiteral("pass:open sesame"),
                     QStringLiteral("-keyout"), QStringLiteral("client.key"), QStringLiteral("-out"), QStringLiteral("client.csr"),
                     QStringLiteral("-subj"), QStringLiteral("/CN=user")}));
    // The good authority signs the client certificate.
    ASSERT_TRUE(RunTool(dir, QStringLiteral("openssl"),
                    {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("client.csr"),
                     QStringLiteral("-CA"), QStringLiteral("good-ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("good-ca.key"),
                     QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("client.crt")}));
    const QString password = FCerts.Write(QStringLiteral("password.txt"), "open sesame\n");
    // Only the owner may read or write the password file.
    QFile::setPermissions(password, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Certificate, key and password file are stored as the user's SSL settings.
    const TAttrs clientCertificate {{QStringLiteral("CertificateFile"), FCerts.FilePath(QStringLiteral("client.crt"))},
                                    {QStringLiteral("KeyFile"), FCerts.FilePath(QStringLiteral("client.key"))},
                                    {QStringLiteral("KeyPasswordFile"), password}};

    // A server that accepts client certificates of the good authority only.
    FServer = std::make_unique<AppServerProcess>(
        FRoot.Path(), QStringList {QStringLiteral("--corba"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--corba-ssl"),
                                   QStringLiteral("--corba-cert"), Bundle(QStringLiteral("good")), QStringLiteral("--corba-ca"),
                                   FCerts.FilePath(QStringLiteral("good-ca.pem"))});
    const QString accepted = RunClient(FServer->CorbaPort(), true, QStringLiteral("u"), clientCertificate);
    EXPECT_TRUE(accepted.startsWith(QStringLiteral("reply: <SESSIONPROVIDER"))) << accepted.toStdString();

    // One that trusts another authority sees the certificate and refuses it.
    FServer = std::make_unique<AppServerProcess>(
        FRoot.Path(), QStringList {QStringLiteral("--corba"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--corba-ssl"),
                                   QStringLiteral("--corba-cert"), Bundle(QStringLiteral("good")), QStringLiteral("--corba-ca"),
                                   FCerts.FilePath(QStringLiteral("rogue-ca.pem"))});
    // The same client certificate fails against a server that accepts only the rogue authority's.
    const QString refused = RunClient(FServer->CorbaPort(), true, QStringLiteral("u"), clientCertificate);
    EXPECT_TRUE(refused.startsWith(QStringLiteral("error 80004004"))) << refused.toStdString();

    // A password file that others may read is not used: the key cannot be opened.
    QFile::setPermissions(password, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    FServer = std::make_unique<AppServerProcess>(
        FRoot.Path(), QStringList {QStringLiteral("--corba"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--corba-ssl"),
                                   QStringLiteral("--corba-cert"), Bundle(QStringLiteral("good")), QStringLiteral("--corba-ca"),
                                   FCerts.FilePath(QStringLiteral("good-ca.pem"))});
    const QString unopened = RunClient(FServer->CorbaPort(), true, QStringLiteral("u"), clientCertificate);
    EXPECT_TRUE(unopened.startsWith(QStringLiteral("error 80004005: CORBA::INITIALIZE"))) << unopened.toStdString();
}

TEST_F(CorbaExchange, ARequestOver8192BytesTravelsCompressedOnlyWhenAllowed)
{
    StartServer();
    TcpRelay relay(FServer->CorbaPort());
    auto corba = Client(QStringLiteral("127.0.0.1:%1").arg(relay.Port()));
    // 9000 characters put the request over 8192 bytes.
    const QString login(9000, QLatin1Char('x'));
    const QByteArray run(200, 'x');
    for (bool compress : {true, false}) {
        // The relay's record keeps growing, so only the bytes after this point belong to this
        // exchange.
        const qsizetype before = relay.Seen().size();
        QString reply;
        corba->ProcessJob(Task(QStringLiteral("SESSIONPROVIDER"), QStringLiteral("check_sessions_count"),
                               {{QStringLiteral("LOGIN"), login}}),
                          compress, reply);
        EXPECT_EQ(AttrOf(reply, "session_already_exists"), QStringLiteral("0")) << reply.left(200).toStdString();
        const QByteArray wire = relay.Seen().mid(before);
        // A compressed request carries the "gzipv2" marker and no long run of 'x'; when
        // compression is not allowed, the run of 'x' passes in plain form.
        EXPECT_EQ(wire.contains("gzipv2"), compress);
        EXPECT_EQ(wire.contains(run), !compress);
    }
}
