// The update from the server end to end against the reference server over real sockets, and
// against a scripted loopback server for the replies the reference server never gives.

#include "common/ENError.h"
#include "common/MessageBoxFlags.h"
#include "engine/UpdateFromServer.h"
#include "files/CrcCache.h"
#include "files/UpdaterTransaction.h"
#include "platform/Exceptions.h"
#include "server/NServer.h"
#include "server/NServerJobThreadTask.h"

#include "engine/RemoteUpdateFixture.h"
#include "support/LogFixture.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "support/RecordingMessageBox.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

namespace {

quint32 Crc(const QByteArray& ABytes)
{
    return static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(ABytes.constData()), static_cast<uInt>(ABytes.size())));
}

qint64 ModificationTime(const QString& APath)
{
    struct stat st {};
    ::stat(QFile::encodeName(APath).constData(), &st);
    return st.st_mtim.tv_sec;
}

bool IsCompare(const httplib::Request& ARequest)
{
    return ARequest.get_param_value("task").find("compare_files") != std::string::npos
        || ARequest.body.find("compare_files") != std::string::npos;
}

using UpdateFromServer = RemoteUpdateFixture;

TEST_F(UpdateFromServer, WholeUpdateCopiesDeletesAndKeepsModes)
{
    StartServer();
    TUpdateFromServer engine(Program.Path());
    EXPECT_TRUE(engine.NeedUpdate());
    engine.BeginUpdate();
    engine.Update(engine.GetResourceNames());
    engine.EndUpdate();

    EXPECT_EQ(SnapshotFolder(Program.Path()), ExpectedAfterUpdate(Reference.Path(), Program.Path()));
    // The server's time, cut down to even seconds.
    EXPECT_EQ(ModificationTime(Program.FilePath("core.bpl")), 1700000000);
    EXPECT_FALSE(engine.NeedUpdate());
    // 350000 bytes in four chunks, 120000 in two, one each for the client and the script.
    EXPECT_EQ(Logged(*Server, "CLIENTUPDATE/get_file"), 8);
}

TEST_F(UpdateFromServer, OddSecondsAreCutDownToEven)
{
    SetModificationTime(Reference.FilePath("core.bpl"), 1700000001);
    StartServer();
    TUpdateFromServer engine(Program.Path());
    engine.Update(engine.GetResourceNames());
    EXPECT_EQ(ModificationTime(Program.FilePath("core.bpl")), 1700000000);
}

TEST_F(UpdateFromServer, SecondRunFindsNothingToDo)
{
    StartServer();
    TUpdateFromServer(Program.Path()).Update({"UPDATER", "CLIENT"});
    const TFolderState updated = SnapshotFolder(Program.Path());
    const int sent = Logged(*Server, "CLIENTUPDATE/get_file");
    TUpdateFromServer engine(Program.Path());
    EXPECT_FALSE(engine.NeedUpdate());
    engine.Update(engine.GetResourceNames());
    EXPECT_EQ(SnapshotFolder(Program.Path()), updated);
    EXPECT_TRUE(LogHas("Changed files: 0"));
    EXPECT_EQ(Logged(*Server, "CLIENTUPDATE/get_file"), sent);
}

TEST_F(UpdateFromServer, KeptSumsGiveTheCompareOfReadSumsAndNeverHideAChange)
{
    // The program's files look written an hour before the run, so their sums are kept.
    TCrcCache::SetClockOffsetForTesting(3600LL * 1'000'000'000);
    struct TClockBack {
        ~TClockBack() { TCrcCache::SetClockOffsetForTesting(0); }
    } clockBack;
    StartServer();
    TUpdateFromServer engine(Program.Path());
    const QStringList resources = engine.GetResourceNames();
    const QString read = engine.CompareFiles(resources).Xml();
    const QRegularExpressionMatch first
        = QRegularExpression(QStringLiteral("CRC cache: 0 of (\\d+) files unchanged")).match(QString::fromLocal8Bit(LogBytes()));
    ASSERT_TRUE(first.hasMatch());
    const QString listed = first.captured(1);
    ASSERT_GT(listed.toInt(), 0);
    EXPECT_EQ(engine.CompareFiles(resources).Xml(), read);
    EXPECT_TRUE(LogHas(QStringLiteral("CRC cache: %1 of %1 files unchanged").arg(listed)));

    // Same size, same time, other bytes: only the sum tells, and the server must hear the new one.
    const QString same = Program.FilePath("same.bpl");
    ASSERT_FALSE(read.contains("same.bpl"));
    QFile file(same);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write("U");
    file.close();
    SetModificationTime(same, 1700000000);
    const QString changed = engine.CompareFiles(resources).Xml();
    EXPECT_TRUE(changed.contains("same.bpl"));
    ASSERT_TRUE(QDir(TCrcCache::DefaultFolder()).removeRecursively());
    EXPECT_EQ(engine.CompareFiles(resources).Xml(), changed);
}

TEST_F(UpdateFromServer, CompleteNewVersionWithMatchingCrcIsNotDownloadedAgain)
{
    StartServer();
    QFile::copy(Reference.FilePath("core.bpl"), Program.FilePath("core.bpl.~new"));
    TUpdateFromServer engine(Program.Path());
    engine.Update(engine.GetResourceNames());
    EXPECT_EQ(SnapshotFolder(Program.Path()), ExpectedAfterUpdate(Reference.Path(), Program.Path()));
    EXPECT_EQ(Logged(*Server, "CLIENTUPDATE/get_file"), 4); // the client, the script, the form
}

TEST_F(UpdateFromServer, DroppedConnectionRollsBackAndTheNextRunResumes)
{
    // core.bpl comes first: its third chunk never arrives.
    StartServer("on=CLIENTUPDATE/get_file do=close-mid skip=2 times=1");
    RecordingMessageBox boxes;
    const TFolderState before = SnapshotFolder(Program.Path());
    {
        TUpdateFromServer engine(Program.Path());
        EXPECT_ANY_THROW(engine.Update(engine.GetResourceNames()));
    }
    EXPECT_EQ(Settled(Program.Path()), before);
    EXPECT_EQ(QFileInfo(Program.FilePath("core.bpl.~new")).size(), 200000);

    const int sentBefore = Logged(*Server, "CLIENTUPDATE/get_file");
    TUpdateFromServer engine(Program.Path());
    engine.Update(engine.GetResourceNames());
    EXPECT_EQ(SnapshotFolder(Program.Path()), ExpectedAfterUpdate(Reference.Path(), Program.Path()));
    EXPECT_TRUE(LogHas("Resuming core.bpl at 200000"));
    // Two chunks of core.bpl, then the other four files.
    EXPECT_EQ(Logged(*Server, "CLIENTUPDATE/get_file") - sentBefore, 2 + 4);
}

TEST_F(UpdateFromServer, ResumedFileOfAnotherVersionIsDownloadedAfresh)
{
    StartServer();
    // Two whole chunks of some older core.bpl, and a cut third.
    WriteTestFile(Program.Path(), "core.bpl.~new", RandomBytes(250000, 77), 0644);
    TUpdateFromServer engine(Program.Path());
    engine.Update(engine.GetResourceNames());
    EXPECT_EQ(SnapshotFolder(Program.Path()), ExpectedAfterUpdate(Reference.Path(), Program.Path()));
    EXPECT_TRUE(LogHas("CRC mismatch after resuming core.bpl"));
}

TEST_F(UpdateFromServer, ServerErrorRollsBackEverything)
{
    StartServer("on=CLIENTUPDATE/get_file do=error code=50001 message=\"Файл занят\" skip=5");
    const TFolderState before = SnapshotFolder(Program.Path());
    TUpdateFromServer engine(Program.Path());
    try {
        engine.Update(engine.GetResourceNames());
        FAIL() << "the update went through";
    } catch (const ENError& E) {
        EXPECT_EQ(E.Msg(), QStringLiteral("Файл занят"));
    }
    EXPECT_EQ(Settled(Program.Path()), before);
    EXPECT_FALSE(QFile::exists(Program.FilePath(TUpdaterTransaction::JournalFileName())));
}

TEST_F(UpdateFromServer, LongCompareJobIsPolledToCompletion)
{
    StartServer("on=CLIENTUPDATE/compare_files do=long-job polls=3");
    SetJobPollWaitHook([](int) { return 1; });
    TUpdateFromServer engine(Program.Path());
    EXPECT_TRUE(engine.NeedUpdate());
    engine.Update(engine.GetResourceNames());
    SetJobPollWaitHook(nullptr);
    EXPECT_EQ(SnapshotFolder(Program.Path()), ExpectedAfterUpdate(Reference.Path(), Program.Path()));
    EXPECT_GE(Logged(*Server, "job_get_status"), 6);
}

class SeparateUpdateServer : public RemoteUpdateFixture {
protected:
    // The main server publishes nothing of the client; the update server the reference.
    void StartBoth(const QString& AUpdateRules = QString())
    {
        UpdateServer = std::make_unique<AppServerProcess>(Reference.Path(), ServerArguments(AUpdateRules));
        const QString ini = Config.Write(QStringLiteral("update.ini"),
            (QStringLiteral("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=") + UpdateServer->Url() + u'\n').toUtf8());
        Server = std::make_unique<AppServerProcess>(Empty.Path(), ServerArguments() << "--update-server-ini" << ini);
        ConnectTo(*GlobalServer, Server->Url());
        TUpdateEngine::LoadParamsFromServer();
        ASSERT_TRUE(UpdaterParams->ConnectionIni.contains(UpdateServer->Url()));
    }

    TempFolder Empty;
    std::unique_ptr<AppServerProcess> UpdateServer;
};

TEST_F(SeparateUpdateServer, IsUsedForTheUpdateAndTheMainServerRestored)
{
    StartBoth();
    TNServer* main = GlobalServer;
    TUpdateFromServer engine(Program.Path());
    engine.BeginUpdate();
    EXPECT_NE(GlobalServer, main);
    EXPECT_TRUE(GlobalServer->Active());
    engine.Update(engine.GetResourceNames());
    engine.EndUpdate();
    EXPECT_EQ(GlobalServer, main);
    EXPECT_TRUE(main->Active());

    EXPECT_EQ(SnapshotFolder(Program.Path()), ExpectedAfterUpdate(Reference.Path(), Program.Path()));
    EXPECT_EQ(Logged(*Server, "CLIENTUPDATE/compare_files"), 0);
    EXPECT_EQ(Logged(*UpdateServer, "CLIENTUPDATE/get_file"), 8);
    // The update server's session was closed when the engine let it go.
    EXPECT_EQ(Logged(*UpdateServer, "SESSIONPROVIDER/logout"), 1);
    EXPECT_TRUE(LogHas("Switching to update server.."));
    EXPECT_TRUE(LogHas("Open connection..."));
    EXPECT_TRUE(LogHas("Switching back to main server.."));
}

TEST_F(SeparateUpdateServer, MainServerIsRestoredWhenTheUpdateFails)
{
    StartBoth("on=CLIENTUPDATE/get_file do=error code=50001 message=\"Файл занят\"");
    TNServer* main = GlobalServer;
    const TFolderState before = SnapshotFolder(Program.Path());
    TUpdateFromServer engine(Program.Path());
    engine.BeginUpdate();
    EXPECT_THROW(engine.Update(engine.GetResourceNames()), ENError);
    engine.EndUpdate();
    EXPECT_EQ(GlobalServer, main);
    EXPECT_EQ(Settled(Program.Path()), before);
}

TEST_F(SeparateUpdateServer, UnreachableUpdateServerLeavesEverythingAlone)
{
    StartBoth();
    UpdateServer.reset();
    TNServer* main = GlobalServer;
    const TFolderState before = SnapshotFolder(Program.Path());
    RecordingMessageBox boxes;
    TUpdateFromServer engine(Program.Path());
    EXPECT_ANY_THROW(engine.BeginUpdate());
    EXPECT_EQ(GlobalServer, main);
    EXPECT_EQ(SnapshotFolder(Program.Path()), before);
}

// A server that answers the update requests from a script: "compare_files" with the
// instructions given, "get_file" with the file's bytes.
class ScriptedServer : public testing::Test {
protected:
    void SetUp() override
    {
        EnsureUpdaterParams();
        SetResourceList(RemoteResourceList());
        ShowProgressWindow = false;
        WriteTestFile(Program.Path(), "core.bpl", "old core", 0644);
        Http.Handle("/", [this](const httplib::Request& ARequest, httplib::Response& AResponse) {
            if (IsCompare(ARequest))
                AResponse.set_content(("<CLIENTUPDATE>" + Instructions + "</CLIENTUPDATE>").toStdString(), "text/plain");
            else
                AResponse.set_content(QStringLiteral("<CLIENTUPDATE part_size=\"%1\" finished=\"True\" time=\"2026-12-15T10:00:01.999\"><FILE>%2</FILE></CLIENTUPDATE>")
                                          .arg(Content.size()).arg(QString::fromLatin1(Content.toBase64())).toStdString(), "text/plain");
        });
        // Plain request bodies, so the script reads them.
        const TMemIniFile ini = TMemIniFile::FromText(
            QStringLiteral("[SERVER]\nServerMode=HTTP\nClientCompression=FALSE\n[HTTP]\nURL=") + Http.Url() + u'\n');
        GlobalServer->Init(&ini);
    }

    void TearDown() override
    {
        GlobalServer->Done();
        RestoreResourceList();
    }

    // The task texts the server received.
    QStringList Tasks()
    {
        QStringList tasks;
        for (const RecordedRequest& request : Http.Requests()) {
            httplib::Params params;
            httplib::detail::parse_query_text(request.Body.toStdString(), params);
            for (const auto& [name, value] : params)
                if (name == "task")
                    tasks.append(QString::fromStdString(value));
        }
        return tasks;
    }

    int FileRequests() { return static_cast<int>(Tasks().filter("get_file").size()); }

    TempFolder Program;
    TempFolder Outside;
    LoopbackHttpServer Http;
    QString Instructions;
    QByteArray Content = "new content";
};

struct HostileName {
    const char* Name;
    const char* Action;
};

class HostileNames : public ScriptedServer, public testing::WithParamInterface<HostileName> {};

TEST_P(HostileNames, FailTheUpdateBeforeAnythingIsWritten)
{
    QDir().mkpath(Outside.FilePath("target"));
    ASSERT_TRUE(QFile::link(Outside.FilePath("target"), Program.FilePath("link")));
    WriteTestFile(Outside.Path(), "target/victim.bpl", "outside", 0644);
    const QString name = QString::fromUtf8(GetParam().Name).replace("OUTSIDE", Outside.Path());
    Instructions = QStringLiteral("<FILE action=\"delete\" NAME=\"core.bpl\"/><FILE action=\"%1\" NAME=\"%2\" CRC=\"%3\"/>")
                       .arg(GetParam().Action, name.toHtmlEscaped()).arg(Crc(Content));
    const TFolderState program = SnapshotFolder(Program.Path());
    const TFolderState outside = SnapshotFolder(Outside.Path());
    TUpdateFromServer engine(Program.Path());
    try {
        engine.Update({"CLIENT"});
        FAIL() << "accepted " << name.toStdString();
    } catch (const ENError& E) {
        EXPECT_TRUE(E.Msg().contains(name)) << E.Msg().toStdString();
    }
    EXPECT_EQ(SnapshotFolder(Program.Path()), program);
    EXPECT_EQ(SnapshotFolder(Outside.Path()), outside);
    EXPECT_EQ(FileRequests(), 0);
}

INSTANTIATE_TEST_SUITE_P(Names, HostileNames,
    testing::Values(HostileName{"..\\escape.bpl", "copy"}, HostileName{"forms\\..\\..\\escape.bpl", "copy"},
        HostileName{"\\\\server\\share\\escape.bpl", "copy"}, HostileName{"C:\\escape.bpl", "copy"},
        HostileName{"OUTSIDE/escape.bpl", "copy"}, HostileName{"link\\victim.bpl", "copy"},
        HostileName{"link\\victim.bpl", "delete"}, HostileName{"..\\core.bpl", "delete"},
        HostileName{"core.bpl.~new", "copy"}, HostileName{"updater.~journal", "delete"}));

TEST_F(ScriptedServer, DownloadWithAnotherCrcIsNeverCommitted)
{
    Instructions = QStringLiteral("<FILE action=\"copy\" NAME=\"core.bpl\" CRC=\"%1\"/>").arg(Crc("what the server announced"));
    TUpdateFromServer engine(Program.Path());
    try {
        engine.Update({"CLIENT"});
        FAIL() << "a file with another CRC was committed";
    } catch (const ENError& E) {
        EXPECT_TRUE(E.Msg().contains("core.bpl")) << E.Msg().toStdString();
    }
    EXPECT_EQ(Program.Read("core.bpl"), "old core");
    EXPECT_FALSE(Program.Exists("core.bpl.~new"));
}

TEST_F(ScriptedServer, PartSizeThatDiffersFromTheBytesFailsTheUpdate)
{
    Http.Handle("/", [](const httplib::Request& ARequest, httplib::Response& AResponse) {
        const bool compare = IsCompare(ARequest);
        AResponse.set_content(compare ? "<CLIENTUPDATE><FILE action=\"copy\" NAME=\"core.bpl\"/></CLIENTUPDATE>"
                                      : "<CLIENTUPDATE part_size=\"5\" finished=\"True\" time=\"2026-12-15\"><FILE>YWJj</FILE></CLIENTUPDATE>",
            "text/plain");
    });
    TUpdateFromServer engine(Program.Path());
    try {
        engine.Update({"CLIENT"});
        FAIL();
    } catch (const Exception& E) {
        EXPECT_TRUE(E.Message().startsWith("Assertion failure")) << E.Message().toStdString();
    }
    EXPECT_EQ(Program.Read("core.bpl"), "old core");
}

TEST_F(ScriptedServer, ClientLibraryGoesInUnderItsOtherNameAndOtherActionsAreSkipped)
{
    Instructions = QStringLiteral("<FILE action=\"copy\" NAME=\"\\servintf.dll\"/><FILE action=\"Copy\" NAME=\"core.bpl\"/>"
                                  "<FILE action=\"delete\" NAME=\"\\absent.bpl\"/>");
    TUpdateFromServer engine(Program.Path());
    engine.Update({"CLIENT"});
    EXPECT_EQ(Program.Read("_SERVINTF.DLL"), Content);
    EXPECT_FALSE(Program.Exists("servintf.dll"));
    EXPECT_EQ(Program.Read("core.bpl"), "old core");
    // The request still names the server's file.
    EXPECT_TRUE(Tasks().join(u'\n').contains("file_name=\"\\servintf.dll\"")) << Tasks().join(u'\n').toStdString();
    EXPECT_EQ(ModificationTime(Program.FilePath("_SERVINTF.DLL")) % 2, 0);
}

// Chunk replies in forms other than the one our server writes take the XML parser's road and
// give the same bytes.
TEST_F(ScriptedServer, ChunkRepliesInEveryFormGiveTheSameBytes)
{
    const char* plain = "<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"2026-12-15\"><FILE>YWJj</FILE></CLIENTUPDATE>";
    const char* replies[] = {
        plain,
        "<?xml version=\"1.0\"?>\r\n<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"2026-12-15\"><FILE>YWJj</FILE></CLIENTUPDATE>",
        "<CLIENTUPDATE finished=\"True\" part_size=\"3\" time=\"2026-12-15\"><FILE>YWJj</FILE></CLIENTUPDATE>",
        "<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"2026-12-15\"><FILE>YW&#x4A;j\r\n</FILE></CLIENTUPDATE>",
        "<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"2026-12-15\"><FILE><![CDATA[YWJj]]></FILE></CLIENTUPDATE>",
        "<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"2026-12-15\"><FILE>YW<!-- a -->Jj</FILE></CLIENTUPDATE>",
        "<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"2026-12-15\"><FILE>YWJj</FILE></CLIENTUPDATE>\n",
        "<CLIENTUPDATE part_size=\"&#51;\" finished=\"True\" time=\"2026-12-15\"><FILE>YWJj</FILE></CLIENTUPDATE>",
    };
    for (const char* reply : replies) {
        Http.Handle("/", [reply](const httplib::Request& ARequest, httplib::Response& AResponse) {
            AResponse.set_content(IsCompare(ARequest) ? "<CLIENTUPDATE><FILE action=\"copy\" NAME=\"core.bpl\"/></CLIENTUPDATE>" : reply,
                "text/plain");
        });
        WriteTestFile(Program.Path(), "core.bpl", "old core", 0644);
        TUpdateFromServer engine(Program.Path());
        engine.Update({"CLIENT"});
        EXPECT_EQ(Program.Read("core.bpl"), "abc") << reply;
    }
}

// A plain reply whose text is no Base64 is refused as the parser's road refuses it.
TEST_F(ScriptedServer, PlainChunkReplyWithTextThatIsNoBase64FailsTheUpdate)
{
    Http.Handle("/", [](const httplib::Request& ARequest, httplib::Response& AResponse) {
        AResponse.set_content(IsCompare(ARequest) ? "<CLIENTUPDATE><FILE action=\"copy\" NAME=\"core.bpl\"/></CLIENTUPDATE>"
                                                  : "<CLIENTUPDATE part_size=\"3\" finished=\"True\" time=\"2026-12-15\"><FILE>YW*j</FILE></CLIENTUPDATE>",
            "text/plain");
    });
    TUpdateFromServer engine(Program.Path());
    try {
        engine.Update({"CLIENT"});
        FAIL();
    } catch (const Exception& E) {
        EXPECT_TRUE(E.Message().contains("Error parsing 'YW*j' as bin.base64 datatype.")) << E.Message().toStdString();
    }
    EXPECT_EQ(Program.Read("core.bpl"), "old core");
}

TEST_F(ScriptedServer, EmptyFirstChunkGivesAnEmptyFile)
{
    Content.clear();
    Instructions = QStringLiteral("<FILE action=\"copy\" NAME=\"core.bpl\"/>");
    TUpdateFromServer engine(Program.Path());
    engine.Update({"CLIENT"});
    EXPECT_TRUE(Program.Exists("core.bpl"));
    EXPECT_EQ(Program.Read("core.bpl"), QByteArray());
}

} // namespace

namespace {

// The update parameters as a scripted server hands them out.
class ServerParams : public ScriptedServer {
protected:
    void Reply(const QString& AReply)
    {
        Http.Handle("/", [AReply](const httplib::Request&, httplib::Response& AResponse) {
            AResponse.set_content(AReply.toStdString(), "text/plain");
        });
    }
};

TEST_F(ServerParams, AttributesLineBreaksAndTheIniOfTheUpdaterParams)
{
    UpdaterParams->isTakedServer = false;
    Reply("<CLIENTUPDATE client_resource_description=\"&lt;RESOURCELIST/&gt;&amp;#13;&amp;#10;\" "
          "client_update_type_default=\"2\" update_server_ini=\"[SERVER]&#10;ServerMode=HTTP\">"
          "<client_updater_params>&lt;P&gt;&lt;ini&gt;[HTTP]&lt;/ini&gt;&lt;/P&gt;</client_updater_params></CLIENTUPDATE>");
    TUpdateEngine::LoadParamsFromServer();
    EXPECT_EQ(UpdaterParams->ResData, "<RESOURCELIST/>\r\n");
    EXPECT_EQ(UpdaterParams->ServerUpdateKind(), 2);
    EXPECT_TRUE(UpdaterParams->isTakedServer);
    // The "ini" of "client_updater_params" wins over "update_server_ini".
    EXPECT_EQ(UpdaterParams->ConnectionIni, "[HTTP]");
    UpdaterParams->ConnectionIni.clear();
}

TEST_F(ServerParams, AbsentAttributesChangeNothing)
{
    UpdaterParams->isTakedServer = false;
    UpdaterParams->ConnectionIni.clear();
    const QString resources = UpdaterParams->ResData;
    Reply("<CLIENTUPDATE client_share_folder=\"\"/>");
    TUpdateEngine::LoadParamsFromServer();
    EXPECT_FALSE(UpdaterParams->isTakedServer);
    EXPECT_EQ(UpdaterParams->ResData, resources);
    EXPECT_TRUE(UpdaterParams->ConnectionIni.isEmpty());

    std::unique_ptr<TNServer> untouched;
    EXPECT_FALSE(TUpdateEngine::GetUpdateServerConnection(untouched));
    EXPECT_EQ(untouched, nullptr);
}

TEST_F(ServerParams, KindThatIsNotANumberIsAConversionError)
{
    Reply("<CLIENTUPDATE client_update_type_default=\"two\"/>");
    EXPECT_THROW(TUpdateEngine::LoadParamsFromServer(), EConvertError);
}

} // namespace
