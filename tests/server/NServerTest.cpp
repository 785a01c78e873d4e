// The connection object without a server: the transport choice, the three options and their
// "TRUE" rule, the state checks, the interactive lock and the forwarding to the transport.

#include "server/NServer.h"
#include "server/ServerTransport.h"

#include "common/ClientIniParams.h"
#include "common/AppGlobals.h"
#include "common/MemIniFile.h"

#include "support/QtPrinters.h"
#include "support/RaisedError.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Builds an in-memory ini from text, so no test here needs a file on disk except the one that
// checks the fallback to IniFileName.
TMemIniFile Ini(const QString& AText)
{
    return TMemIniFile::FromText(AText);
}

// One row: a name used as the test-name suffix, the ini text, and the mode GetServerMode must
// return for it.
struct ModeRow {
    const char* Name;
    QString Ini;
    QString Mode;
};

class ServerModeTest : public testing::TestWithParam<ModeRow> {};

// Per the rows, the mode is the upper-cased ServerMode value from the SERVER section, and a
// missing key or section gives a null QString. The "Corba" row shows that section and key names
// match in any case.
TEST_P(ServerModeTest, IsTheUpperCasedKey)
{
    const TMemIniFile ini = Ini(GetParam().Ini);
    EXPECT_EQ(TNServer::GetServerMode(&ini), GetParam().Mode);
}

INSTANTIATE_TEST_SUITE_P(Rows, ServerModeTest,
    testing::Values(ModeRow {"Absent", QStringLiteral("[SERVER]\nClientCompression=TRUE\n"), QString()},
        ModeRow {"NoServerSection", QStringLiteral("[HTTP]\nServerMode=HTTP\n"), QString()},
        ModeRow {"LowerCaseHttp", QStringLiteral("[SERVER]\nServerMode=http\n"), QStringLiteral("HTTP")},
        ModeRow {"Corba", QStringLiteral("[server]\nservermode=Corba\n"), QStringLiteral("CORBA")}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

struct OptionRow {
    const char* Name;
    QString Value; // the line's value; a null text leaves the key out
    // With a null Value no option line is written at all, which is how the "Missing" row differs
    // from the "Empty" one.
    bool On;
};

class ServerOptionTest : public testing::TestWithParam<OptionRow> {};

// The same value goes to all three option keys. Each option is on when its key is missing, empty,
// or "TRUE" in any case, and off for every other value, including "1" and "yes".
TEST_P(ServerOptionTest, FollowsTheTrueRule)
{
    const OptionRow& row = GetParam();
    QString text = QStringLiteral("[SERVER]\nServerMode=HTTP\n");
    if (!row.Value.isNull()) {
        for (const char* key : {"ClientCompression", "ServerCompression", "Interactive"})
            text += QString::fromLatin1(key) + QLatin1Char('=') + row.Value + QLatin1Char('\n');
    }
    // The HTTP section with a URL lets Init with ServerMode=HTTP build its transport, so
    // ConnectionMode reports "HTTP".
    text += QStringLiteral("[HTTP]\nURL=http://127.0.0.1:1/\n");
    const TMemIniFile ini = Ini(text);
    TNServer server;
    server.Init(&ini);
    EXPECT_EQ(server.ClientCompression(), row.On);
    EXPECT_EQ(server.ServerCompression(), row.On);
    EXPECT_EQ(server.Interactive(), row.On);
    EXPECT_EQ(server.ConnectionMode(), "HTTP");
}

INSTANTIATE_TEST_SUITE_P(Rows, ServerOptionTest,
    testing::Values(OptionRow {"Missing", QString(), true}, OptionRow {"Empty", QStringLiteral(""), true},
        OptionRow {"TrueAnyCase", QStringLiteral("tRuE"), true}, OptionRow {"False", QStringLiteral("false"), false},
        OptionRow {"Zero", QStringLiteral("0"), false}, OptionRow {"Yes", QStringLiteral("yes"), false},
        OptionRow {"One", QStringLiteral("1"), false}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Before Init, both compressions default to on while Interactive is off. After Init with the key
// absent, Interactive is on (the "Missing" row). MessageOf gives "<no exception>" when nothing is
// raised, so CheckInactive passes on a new object.
TEST(NServerTest, ANewObjectIsNotInitialisedAndCompressesBothWays)
{
    TNServer server;
    EXPECT_FALSE(server.Initialized());
    EXPECT_FALSE(server.Active());
    EXPECT_FALSE(server.Interactive());
    EXPECT_TRUE(server.ClientCompression());
    EXPECT_TRUE(server.ServerCompression());
    EXPECT_EQ(server.SessionID(), 0);
    EXPECT_EQ(server.ConnectionMode(), QString());
    EXPECT_EQ(MessageOf([&] { server.CheckInit(); }), "Server connection is not initialized");
    EXPECT_EQ(MessageOf([&] { server.CheckActive(); }), "Server connection not active");
    EXPECT_EQ(MessageOf([&] { server.CheckInactive(); }), "<no exception>");
}

TEST(NServerTest, EveryModeButHttpAsksForTheCorbaTransport)
{
    // The absent mode, CORBA and HTTPS all fall to the CORBA transport, whose error about missing
    // settings is then raised.
    for (const QString& text : {QStringLiteral("[SERVER]\n"), QStringLiteral("[SERVER]\nServerMode=CORBA\n"),
             QStringLiteral("[SERVER]\nServerMode=HTTPS\n")}) {
        const TMemIniFile ini = Ini(text);
        TNServer server;
        // The CORBA transport's own complaint: the ini has no CORBA settings.
        EXPECT_EQ(MessageOf([&] { server.Init(&ini); }), "В ini-файле '' не найдены параметры соединения к серверу")
            << text.toStdString();
        // An Init that raises leaves the object uninitialised.
        EXPECT_FALSE(server.Initialized());
    }
}

TEST(NServerTest, WithoutAFileTheConnectionParametersAnswer)
{
    TempFolder folder;
    // The ini uses CRLF line ends and the mixed-case value "Http", which still selects the HTTP
    // transport.
    const QString iniPath = folder.Write(QStringLiteral("Qeb2Clnt.ini"),
        "[SERVER]\r\nServerMode=Http\r\nServerCompression=no\r\n[HTTP]\r\nURL=http://127.0.0.1:1/\r\n");
    const QString savedIni = IniFileName;
    IniFileName = iniPath;
    ResetClientIniParams();
    TNServer server;
    // With a null ini, Init reads the client ini parameters from the file named by IniFileName.
    // ResetClientIniParams runs both before and after so the cached parameters follow the switch
    // to the temporary file and back, and the globals are restored before any check runs.
    server.Init(nullptr);
    IniFileName = savedIni;
    ResetClientIniParams();
    EXPECT_EQ(server.ConnectionMode(), "HTTP");
    // ServerCompression=no is off under the TRUE rule, while the two keys that are missing default
    // to on.
    EXPECT_FALSE(server.ServerCompression());
    EXPECT_TRUE(server.ClientCompression());
    EXPECT_TRUE(server.Interactive());
}

// Acquire takes the lock only when it is free. Tracing the count: Acquire makes 1, Enable 0,
// Disable 1, Disable 2, Enable 1, so Acquire fails; Enable then makes 0 and Acquire succeeds.
TEST(NServerTest, InteractiveLockIsACounterThatAcquireTakesOnlyWhenFree)
{
    TNServer server;
    EXPECT_TRUE(server.AcquireInteractive());
    EXPECT_FALSE(server.AcquireInteractive()); // a second dialog would stack on the first
    server.EnableInteractive();
    server.DisableInteractive();
    server.DisableInteractive();
    server.EnableInteractive();
    EXPECT_FALSE(server.AcquireInteractive());
    server.EnableInteractive();
    EXPECT_TRUE(server.AcquireInteractive());
}

// A transport that records what the connection object hands it.
class RecordingConnection : public INServerConnection {
public:
    QString GetConnectionMode() override { return QStringLiteral("TEST"); }
    void Connect(const QString&, bool) override {}
    void Disconnect() override {}
    void SetSessionID(qint64) override {}
    void PrepareLogout() override {}
    // Records the task text and the compression flag, which QString::arg prints as 1 for true.
    void ProcessJob(const QString& ATask, bool ACompress, QString& Data) override
    {
        Calls << QStringLiteral("ProcessJob %1 %2").arg(ATask).arg(ACompress);
        Data = QStringLiteral("reply");
    }
    int StartJob(const QString& ATask) override
    {
        Calls << QStringLiteral("StartJob ") + ATask;
        // The test checks that this same id, 41, comes back unchanged from StartJob.
        return 41;
    }
    bool CancelJob(int AJob_ID) override
    {
        Calls << QStringLiteral("CancelJob %1").arg(AJob_ID);
        return true;
    }
    void GetJobStatus(int AJob_ID, QVariant& Data) override
    {
        Calls << QStringLiteral("GetJobStatus %1").arg(AJob_ID);
        // The list order is global amount, completion and name, then the local three, as the field
        // checks on TNServerJobStatus below show.
        Data = QVariantList {7, 3, QStringLiteral("global"), 2, 1, QStringLiteral("local")};
    }
    void FetchJob(int AJob_ID, QString& Data) override
    {
        Calls << QStringLiteral("FetchJob %1").arg(AJob_ID);
        Data = QStringLiteral("fetched");
    }
    void GetMetadata(const QString&, QVariant&) override {}

    QStringList Calls;
};

TEST(NServerTest, ForwardsTheJobOperationsWithTheClientCompressionFlag)
{
    auto transport = std::make_shared<RecordingConnection>();
    TNServer server;
    // Init with a transport object uses it directly, and ConnectionMode then comes from the
    // transport's GetConnectionMode.
    server.Init(transport);
    EXPECT_EQ(server.ConnectionMode(), "TEST");
    QString data;
    server.ProcessJob(QStringLiteral("<A/>"), data);
    EXPECT_EQ(data, "reply");
    EXPECT_EQ(server.StartJob(QStringLiteral("<B/>")), 41);
    EXPECT_TRUE(server.CancelJob(41));
    server.FetchJob(41, data);
    EXPECT_EQ(data, "fetched");
    TNServerJobStatus status;
    server.GetJobStatus(41, status);
    EXPECT_EQ(status.globalWorkAmount, 7);
    EXPECT_EQ(status.globalCompletionStatus, 3);
    EXPECT_EQ(status.globalTaskName, "global");
    EXPECT_EQ(status.localWorkAmount, 2);
    EXPECT_EQ(status.localCompletionStatus, 1);
    EXPECT_EQ(status.localTaskName, "local");
    // The "1" in the ProcessJob entry is the client compression flag, which is on by default.
    EXPECT_EQ(transport->Calls, QStringList({QStringLiteral("ProcessJob <A/> 1"), QStringLiteral("StartJob <B/>"),
                                    QStringLiteral("CancelJob 41"), QStringLiteral("FetchJob 41"),
                                    QStringLiteral("GetJobStatus 41")}));
    server.Done();
    EXPECT_FALSE(server.Initialized());
    // A use count of 1 means only the test still holds the transport, so Done released the
    // connection's shared pointer.
    EXPECT_EQ(transport.use_count(), 1); // the connection let go of its transport
}

TEST(NServerTest, AModeRegisteredLaterGetsItsOwnTransportInAnyCase)
{
    // Pointer value 1 differs from both nullptr and &ini, so the later equality proves the factory
    // ran and received this exact ini.
    const TMemIniFile* seen = reinterpret_cast<const TMemIniFile*>(1);
    // The registered name "Recording" is matched by the ServerMode value "rECORDING" despite the
    // difference in case.
    RegisterServerTransport(QStringLiteral("Recording"), [&seen](const TMemIniFile* AIniFile) {
        seen = AIniFile;
        return std::make_shared<RecordingConnection>();
    });
    const TMemIniFile ini = Ini(QStringLiteral("[SERVER]\nServerMode=rECORDING\n"));
    TNServer server;
    server.Init(&ini);
    EXPECT_EQ(server.ConnectionMode(), "TEST");
    EXPECT_EQ(seen, &ini);
    // The modes registered by the transport library keep theirs.
    const TMemIniFile http = Ini(QStringLiteral("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://127.0.0.1:1/\n"));
    // A second Init on the same object with ServerMode=HTTP switches it to the HTTP transport.
    server.Init(&http);
    EXPECT_EQ(server.ConnectionMode(), "HTTP");
}

// Before Init, after Done: every forwarding operation raises the state error instead of
// reaching for a transport that is not there.
TEST(NServerTest, OperationsWithoutATransportRaiseNotInitialised)
{
    TNServer server;
    // Runs each forwarding operation, plus Transport(), and expects the not-initialised message
    // from each. The index in the failure text names the operation that failed.
    const auto check = [&server](const char* AWhen) {
        QString data;
        TNServerJobStatus status;
        TNServerMetadata metadata;
        const std::vector<std::function<void()>> operations {
            [&] { server.ProcessJob(QStringLiteral("<A/>"), data); },
            [&] { server.StartJob(QStringLiteral("<A/>")); },
            [&] { server.CancelJob(1); },
            [&] { server.FetchJob(1, data); },
            [&] { server.GetJobStatus(1, status); },
            [&] { server.GetMetadata(QStringLiteral("P"), metadata); },
            [&] { server.Transport(); },
        };
        for (size_t i = 0; i < operations.size(); ++i)
            EXPECT_EQ(MessageOf(operations[i]), "Server connection is not initialized") << AWhen << " #" << i;
    };
    check("before Init");
    // Init followed by Done must bring the object back to the same state as a new one.
    server.Init(std::make_shared<RecordingConnection>());
    server.Done();
    check("after Done");
}

TEST(NServerTest, GlobalServerExistsFromTheStart)
{
    // GlobalServer is set before any test assigns it, and it is not active.
    ASSERT_NE(GlobalServer, nullptr);
    EXPECT_FALSE(GlobalServer->Active());
}

} // namespace
