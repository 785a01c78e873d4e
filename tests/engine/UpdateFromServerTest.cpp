// The update from the server end to end against the reference server over real sockets, and
// against a scripted loopback server for the replies the reference server never gives.

#include "common/AppGlobals.h"
#include "common/Compression.h"
#include "common/ENError.h"
#include "common/MessageBoxFlags.h"
#include "engine/UpdateFromServer.h"
#include "files/CrcCache.h"
#include "files/UpdaterTransaction.h"
#include "platform/Exceptions.h"
#include "platform/TerminationSignals.h"
#include "server/NServer.h"
#include "server/NServerJobThreadTask.h"

#include "engine/RemoteUpdateFixture.h"
#include "support/FileAccess.h"
#include "support/FileSizeLimit.h"
#include "support/FolderSnapshot.h"
#include "support/LogFixture.h"
#include "support/LoopbackHttpServer.h"
#include "support/QtPrinters.h"
#include "support/RecordingMessageBox.h"
#include "support/RecordingProgress.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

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

// The "offset" a "get_file" task asks for; -1 for any other request.
qint64 RequestedOffset(const httplib::Request& ARequest)
{
    static const QRegularExpression offset(QStringLiteral("offset=\"(\\d+)\""));
    const QRegularExpressionMatch match = offset.match(QString::fromStdString(ARequest.get_param_value("task")));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

std::string ChunkReply(const QByteArray& AData, bool AFinished)
{
    return QStringLiteral("<CLIENTUPDATE part_size=\"%1\" finished=\"%2\" time=\"2026-12-15T10:00:00.000\"><FILE>%3</FILE></CLIENTUPDATE>")
        .arg(AData.size())
        .arg(AFinished ? "True" : "False", QString::fromLatin1(AData.toBase64()))
        .toStdString();
}

using UpdateFromServer = RemoteUpdateFixture;

TEST_F(UpdateFromServer, WholeUpdateCopiesDeletesAndKeepsModes)
{
    StartServer(QString(), OneAtATime);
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

// The reference server gives each file's size: with the window, each chunk is asked for once and
// none past a file's end, as many requests as one at a time sends.
TEST_F(UpdateFromServer, WithTheWindowEachChunkIsAskedForOnceAndNonePastAFilesEnd)
{
    StartServer(QString(), QStringLiteral("DownloadWindow=8\n"));
    TUpdateFromServer engine(Program.Path());
    engine.Update(engine.GetResourceNames());
    EXPECT_EQ(SnapshotFolder(Program.Path()), ExpectedAfterUpdate(Reference.Path(), Program.Path()));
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
    StartServer(QString(), OneAtATime);
    QFile::copy(Reference.FilePath("core.bpl"), Program.FilePath("core.bpl.~new"));
    TUpdateFromServer engine(Program.Path());
    engine.Update(engine.GetResourceNames());
    EXPECT_EQ(SnapshotFolder(Program.Path()), ExpectedAfterUpdate(Reference.Path(), Program.Path()));
    EXPECT_EQ(Logged(*Server, "CLIENTUPDATE/get_file"), 4); // the client, the script, the form
}

TEST_F(UpdateFromServer, DroppedConnectionRollsBackAndTheNextRunResumes)
{
    // core.bpl comes first: its third chunk never arrives.
    StartServer("on=CLIENTUPDATE/get_file do=close-mid skip=2 times=1", OneAtATime);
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
    // Eight chunks, and perhaps some asked for ahead past a file's end.
    EXPECT_GE(Logged(*UpdateServer, "CLIENTUPDATE/get_file"), 8);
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
        Connect();
    }

    // Plain request bodies, so the script reads them; AKeys go to the "SERVER" section.
    void Connect(const QString& AKeys = QString())
    {
        const TMemIniFile ini = TMemIniFile::FromText(
            QStringLiteral("[SERVER]\nServerMode=HTTP\nClientCompression=FALSE\n") + AKeys + QStringLiteral("[HTTP]\nURL=") + Http.Url() + u'\n');
        GlobalServer->Init(&ini);
    }

    void TearDown() override
    {
        TerminationSignals::ClearRequestForTesting();
        GlobalServer->Done();
        // Requests sent ahead may still be served; the handlers use the derived fixtures' members.
        // Stopped after the client's connections are closed, so no kept-alive one holds it.
        Http.Stop();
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
    // A link that stays inside is not passed either: two keys would name one file.
    QDir().mkpath(Program.FilePath("forms"));
    ASSERT_TRUE(QFile::link("forms", Program.FilePath("inner")));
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
        HostileName{"core.bpl.~new", "copy"}, HostileName{"updater.~journal", "delete"},
        HostileName{"Updater.~LOCK", "copy"},
        HostileName{"core.bpl.~NEW", "copy"}, HostileName{"core.BPL.~Del", "copy"},
        HostileName{"UPDATER.~JOURNAL", "delete"}, HostileName{"inner\\a.bpl", "copy"},
        HostileName{"title\x1b]0;owned\x07.bpl", "copy"}, HostileName{"clear\x1b[2J.bpl", "delete"},
        HostileName{"c1\xc2\x9b.bpl", "copy"}));

// The server may spell a name in other case than the program folder holds it: the local file
// is replaced under its own name, keeping its mode, so the client the updater starts afterwards
// is the new one, and the next run finds it in step.
TEST_F(ScriptedServer, ANameInOtherCaseReplacesTheLocalFileUnderItsLocalName)
{
    WriteTestFile(Program.Path(), "MainController.exe", "old client", 0750);
    WriteTestFile(Program.Path(), "forms/Old.bpl", "old form", 0644);
    Content = "#!/bin/sh\necho new client\n";
    Instructions = QStringLiteral("<FILE action=\"copy\" NAME=\"MAINCONTROLLER.EXE\" CRC=\"%1\"/>"
                                  "<FILE action=\"delete\" NAME=\"FORMS\\OLD.BPL\"/>"
                                  "<FILE action=\"copy\" NAME=\"FORMS\\new.bpl\" CRC=\"%1\"/>")
                       .arg(Crc(Content));
    TUpdateFromServer engine(Program.Path());
    engine.Update({"CLIENT"});
    const TFolderState after = SnapshotFolder(Program.Path());
    // A new file that runs may be run by whoever may read it.
    const unsigned newMode = DefaultFileMode() | ((DefaultFileMode() & 0444) >> 2);
    const TFolderState wanted {{"MainController.exe", {Content, 0750}},
                               {"core.bpl", {"old core", 0644}},
                               {"forms/new.bpl", {Content, newMode}}};
    EXPECT_EQ(after, wanted);
    // The request for the file names it as the server does.
    EXPECT_TRUE(Tasks().join(u'\n').contains("file_name=\"MAINCONTROLLER.EXE\"")) << Tasks().join(u'\n').toStdString();
}

// Two instructions whose names differ only in case, for a file the folder does not hold yet:
// made twice, the folder would hold twins that stop every later update. They are one file, as
// the server's keys are.
TEST_F(ScriptedServer, NewNamesThatDifferOnlyInCaseMakeOneFileAndTheNextRunGoesOn)
{
    Instructions = QStringLiteral("<FILE action=\"copy\" NAME=\"Forms\\New.bpl\" CRC=\"%1\"/>"
                                  "<FILE action=\"copy\" NAME=\"FORMS\\NEW.BPL\" CRC=\"%1\"/>"
                                  "<FILE action=\"copy\" NAME=\"forms\\new.bpl\" CRC=\"%1\"/>")
                       .arg(Crc(Content));
    TUpdateFromServer(Program.Path()).Update({"CLIENT"});
    const TFolderState wanted {{"core.bpl", {"old core", 0644}},
                               {"Forms/New.bpl", {Content, DefaultFileMode()}}};
    EXPECT_EQ(SnapshotFolder(Program.Path()), wanted);

    Instructions.clear();
    TUpdateFromServer next(Program.Path());
    EXPECT_NO_THROW(next.Update({"CLIENT"}));
}

// A program file its user may not read (mode 000, in a folder the user may write): its CRC cannot
// be summed for "compare_files". It is left out of the list, so the server sends it as a file
// the folder lacks, and it is replaced like any other (moving it aside needs no right to read
// it) instead of failing every run with the system's "Permission denied". The new version is
// readable by its owner, or the next run would find it changed again.
TEST_F(ScriptedServer, AFileTheUserMayNotReadIsReplacedNotAFailureOfEveryRun)
{
    WriteTestFile(Program.Path(), "core.bpl", "old core", 0000);
    Instructions = QStringLiteral("<FILE action=\"copy\" NAME=\"core.bpl\" CRC=\"%1\"/>").arg(Crc(Content));
    RunBoundByPermissions([&] { TUpdateFromServer(Program.Path()).Update({"CLIENT"}); });
    EXPECT_EQ(Program.Read("core.bpl"), Content);
    EXPECT_TRUE(QFileInfo(Program.FilePath("core.bpl")).permissions() & QFileDevice::ReadOwner);
    EXPECT_FALSE(Tasks().filter("compare_files").value(0).contains("core.bpl")) << "listed with a CRC it could not have";
}

// What stands at a name the update needs (a version's ".~new" or ".~del", the journal) and is
// no file of an earlier run: an empty folder holds nothing and goes; anything else is not the
// updater's to remove, and the update stops with a message that names it and says what to
// do, the folder as it was. Either way a second run ends the same way: never a loop, never
// the system's "File exists" at every run.
struct TOccupiedName {
    const char* Name;
    std::function<void(TempFolder&)> Occupy;
    // The message (its "%1" the program folder) when the update stops; empty when it succeeds.
    const char* Message;
    // Still there after the update (relative to the program folder).
    const char* Kept;
};

void PrintTo(const TOccupiedName& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class OccupiedNames : public ScriptedServer, public testing::WithParamInterface<TOccupiedName> {};

TEST_P(OccupiedNames, AreSettledOrNamedNeverFailedOnForEver)
{
    const TOccupiedName& c = GetParam();
    c.Occupy(Program);
    Instructions = QStringLiteral("<FILE action=\"copy\" NAME=\"core.bpl\" CRC=\"%1\"/>").arg(Crc(Content));
    const QString wanted = QString::fromUtf8(c.Message).arg(Program.Path());
    for (int run = 1; run <= 2; ++run) {
        try {
            TUpdateFromServer(Program.Path()).Update({"CLIENT"});
            EXPECT_TRUE(wanted.isEmpty()) << "run " << run;
        } catch (const ENError& E) {
            EXPECT_EQ(E.Msg(), wanted) << "run " << run;
        }
    }
    EXPECT_EQ(Program.Read("core.bpl"), c.Message[0] ? QByteArray("old core") : Content);
    if (c.Kept[0]) {
        EXPECT_TRUE(QFileInfo::exists(Program.FilePath(c.Kept))) << c.Kept;
    }
    EXPECT_FALSE(Program.Exists("core.bpl.~del"));
}

INSTANTIATE_TEST_SUITE_P(ScriptedServer, OccupiedNames,
    testing::Values(
        TOccupiedName{"EmptyFolderAtTheNewVersion", [](TempFolder& F) { QDir(F.Path()).mkdir("core.bpl.~new"); }, "", ""},
        TOccupiedName{"EmptyFolderAtTheOldVersion", [](TempFolder& F) { QDir(F.Path()).mkdir("core.bpl.~del"); }, "", ""},
        TOccupiedName{"FolderWithContentAtTheNewVersion", [](TempFolder& F) { F.Write("core.bpl.~new/notes.txt", "mine"); },
            "Обновлению мешает %1/core.bpl.~new: на этом месте должен быть файл, который создаёт программа обновления. "
            "Переместите или удалите его и запустите обновление ещё раз.",
            "core.bpl.~new/notes.txt"},
        TOccupiedName{"EmptyFolderAtTheJournal", [](TempFolder& F) { QDir(F.Path()).mkdir("updater.~journal"); }, "", ""},
        TOccupiedName{"AnotherProgramsFileAtTheJournal", [](TempFolder& F) { F.Write("updater.~journal", "journal of another kind\n"); },
            "В папке %1 под именем журнала обновления updater.~journal лежит то, что эта программа обновления не записывала. "
            "Проверьте файлы программы в папке, переместите или удалите updater.~journal и запустите обновление ещё раз.",
            "updater.~journal"}),
    [](const testing::TestParamInfo<TOccupiedName>& AInfo) { return std::string(AInfo.param.Name); });

// Every instruction is a step of the window's bar, the kept client's too: the bar reaches its
// end with the last one.
TEST_F(ScriptedServer, EveryInstructionIsAStepOfTheBarTheKeptClientsToo)
{
    WriteTestFile(Program.Path(), "MainController.exe", "\x7f" "ELF client", 0755);
    WriteTestFile(Program.Path(), "old.bpl", "old", 0644);
    Instructions = QStringLiteral("<FILE action=\"delete\" NAME=\"MainController.exe\"/>"
                                  "<FILE action=\"copy\" NAME=\"core.bpl\"/><FILE action=\"delete\" NAME=\"old.bpl\"/>");
    TRecordedWindows windows;
    ShowProgressWindow = true;
    TUpdateFromServer(Program.Path()).Update({"CLIENT"});
    ShowProgressWindow = false;
    EXPECT_EQ(windows.Record->Max, 3);
    EXPECT_EQ(windows.Record->Position, 3) << windows.Record->Steps.join(" | ").toStdString();
    EXPECT_EQ(windows.Record->Steps,
        (QStringList{"", "Копируется файл: core.bpl", "Удаляется файл: old.bpl"}));
    EXPECT_TRUE(Program.Exists("MainController.exe"));
}

// However the server spells it, a "delete" of the client's own program is not carried out: the
// updater starts that program when it ends, and the user would be left without a client.
TEST_F(ScriptedServer, DeleteOfTheClientsProgramIsNotCarriedOut)
{
    WriteTestFile(Program.Path(), "MainController.exe", "\x7f" "ELF client", 0755);
    for (const char* name : {"MainController.exe", "\\MAINCONTROLLER.EXE"}) {
        Instructions = QStringLiteral("<FILE action=\"delete\" NAME=\"%1\"/><FILE action=\"delete\" NAME=\"core.bpl\"/>").arg(name);
        WriteTestFile(Program.Path(), "core.bpl", "old core", 0644);
        TUpdateFromServer(Program.Path()).Update({"CLIENT"});
        const TFolderState wanted {{"MainController.exe", {"\x7f" "ELF client", 0755}}};
        EXPECT_EQ(SnapshotFolder(Program.Path()), wanted) << name;
    }
}

TEST_F(ScriptedServer, LocalFilesTheServerCannotTellApartStopTheUpdateBeforeAnyRequest)
{
    WriteTestFile(Program.Path(), "forms/a.bpl", "one", 0644);
    WriteTestFile(Program.Path(), "forms/A.bpl", "two", 0644);
    Instructions = QStringLiteral("<FILE action=\"delete\" NAME=\"core.bpl\"/>");
    const TFolderState before = SnapshotFolder(Program.Path());
    TUpdateFromServer engine(Program.Path());
    try {
        engine.Update({"CLIENT"});
        FAIL() << "twins accepted";
    } catch (const ENError& E) {
        EXPECT_EQ(E.Msg(), QStringLiteral("В папке %1 есть файлы forms\\A.bpl и forms\\a.bpl, имена которых различаются "
                                          "только регистром букв. Оставьте один из них.").arg(Program.Path()));
    }
    EXPECT_EQ(SnapshotFolder(Program.Path()), before);
    EXPECT_TRUE(Tasks().filter("compare_files").isEmpty());
}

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

// Servers whose files never end, or end nowhere: every such download fails in bounded time,
// the folder stays wholly old, and no partial file that no run could finish stays behind.
struct EndlessDownload {
    const char* Name;
    // The chunk the server sends for every request.
    int ChunkBytes;
    const char* ServerKeys;
    // The process's file size limit (0: none), as a full disk would stop the writes.
    rlim_t FileSizeLimitBytes;
    const char* Message;
    int MaxRequests;
    bool PartialFileKept;
};

class EndlessDownloads : public ScriptedServer, public testing::WithParamInterface<EndlessDownload> {};

TEST_P(EndlessDownloads, FailInBoundedTimeAndLeaveTheFolderOld)
{
    const EndlessDownload& c = GetParam();
    const QByteArray chunk(c.ChunkBytes, 'x');
    Http.Handle("/", [&](const httplib::Request& ARequest, httplib::Response& AResponse) {
        AResponse.set_content(IsCompare(ARequest) ? "<CLIENTUPDATE><FILE action=\"copy\" NAME=\"core.bpl\" CRC=\"7\"/></CLIENTUPDATE>"
                                                  : ChunkReply(chunk, false),
            "text/plain");
    });
    Connect(QString::fromUtf8(c.ServerKeys));
    const TFolderState before = SnapshotFolder(Program.Path());
    try {
        std::unique_ptr<FileSizeLimit> limit;
        if (c.FileSizeLimitBytes)
            limit = std::make_unique<FileSizeLimit>(c.FileSizeLimitBytes);
        TUpdateFromServer engine(Program.Path());
        engine.Update({"CLIENT"});
        FAIL() << "an endless file was committed";
    } catch (const Exception& E) {
        EXPECT_TRUE(E.Message().contains(QString::fromUtf8(c.Message))) << E.Message().toStdString();
    }
    EXPECT_LE(FileRequests(), c.MaxRequests);
    EXPECT_EQ(Program.Exists("core.bpl.~new"), c.PartialFileKept);
    TFolderState settled = SnapshotFolder(Program.Path());
    settled.erase("core.bpl.~new");
    EXPECT_EQ(settled, before);
    EXPECT_FALSE(Program.Exists(TUpdaterTransaction::JournalFileName()));
}

INSTANTIATE_TEST_SUITE_P(Servers, EndlessDownloads,
    testing::Values(
        EndlessDownload{"EmptyChunksThatNeverFinish", 0, "", 0, "3 раз подряд не передал данных", TUpdateFromServer::MaxEmptyChunks, true},
        EndlessDownload{"ChunksPastTheSizeBound", 100000, "MaxDownloadSize=450000\n", 0, "больше допустимого размера (450000 байт)", 60, false},
        EndlessDownload{"ChunksUntilTheDiskIsFull", 100000, "", 350000, "Недостаточно места на диске для файлов папки", 60, false}),
    [](const testing::TestParamInfo<EndlessDownload>& AInfo) { return std::string(AInfo.param.Name); });

// A server that serves one file from memory by the offsets asked for; with HoldBack, the reply
// to every fourth chunk waits until the chunk after it has been answered, so that replies
// arrive out of order whenever more than one request is in flight. With Gate, the requests from
// GateFrom on (every one after the first chunk by default) wait until that many of them have
// come (or two seconds have passed). SizeHint, when set, is the "SIZE" its instruction gives.
class WindowedDownload : public ScriptedServer {
protected:
    void SetUp() override
    {
        ScriptedServer::SetUp();
        Content = RandomBytes(2500000, 11);
        Http.Handle("/", [this](const httplib::Request& ARequest, httplib::Response& AResponse) { Serve(ARequest, AResponse); });
    }

    void Serve(const httplib::Request& ARequest, httplib::Response& AResponse)
    {
        if (IsCompare(ARequest)) {
            const QString size = SizeHint.isNull() ? QString() : QStringLiteral(" SIZE=\"%1\"").arg(SizeHint);
            AResponse.set_content(QStringLiteral("<CLIENTUPDATE><FILE action=\"copy\" NAME=\"core.bpl\" CRC=\"%1\"%2/></CLIENTUPDATE>")
                                      .arg(Crc(Content)).arg(size).toStdString(),
                "text/plain");
            return;
        }
        const qint64 offset = RequestedOffset(ARequest);
        const qint64 index = offset / TUpdateFromServer::ChunkSize;
        if (Gate > 0 && offset >= GateFrom) {
            std::unique_lock<std::mutex> lock(FLock);
            ++FBehindGate;
            FAnswered.notify_all();
            if (!FAnswered.wait_for(lock, std::chrono::seconds(2), [&] { return FBehindGate >= Gate; }))
                FGateTimedOut = true;
        }
        if (HoldPastEnd && offset < Content.size() && offset + TUpdateFromServer::ChunkSize >= Content.size()) {
            // The file's last chunk waits until a request past the end has come, so the update
            // cannot finish (and cut those requests) before any reached the server, however slow
            // the machine; the guard only keeps a broken client from hanging the test.
            std::unique_lock<std::mutex> lock(FLock);
            FAnswered.wait_for(lock, std::chrono::seconds(60), [&] { return FHeld > 0; });
        }
        if (HoldPastEnd && offset >= Content.size()) {
            // No answer until the test lets it go (or long after any update would have ended).
            std::unique_lock<std::mutex> lock(FLock);
            ++FHeld;
            FAnswered.notify_all();
            if (!FAnswered.wait_for(lock, std::chrono::seconds(30), [&] { return FHeldReleased; }))
                FHeldTimedOut = true;
        }
        if (offset == DropAt) {
            // The connection goes before a byte of the reply.
            AResponse.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        if (HoldBack && index > 0 && index % 4 == 0) {
            std::unique_lock<std::mutex> lock(FLock);
            FAnswered.wait_for(lock, std::chrono::seconds(2),
                [&] { return FAnsweredOffsets.contains(offset + TUpdateFromServer::ChunkSize); });
        }
        const QByteArray data = Content.mid(offset, ServedChunk);
        std::string reply = ChunkReply(data, offset + data.size() >= Content.size());
        if (CompressReplies) {
            const QByteArray member = GzipCompress(QByteArray::fromStdString(reply));
            reply = (Compression::Mark + member).toStdString();
        }
        AResponse.set_content(reply, "text/plain");
        std::lock_guard<std::mutex> lock(FLock);
        FAnsweredOffsets.append(offset);
        FAnswered.notify_all();
    }

    void TearDown() override
    {
        ReleaseHeld();
        ScriptedServer::TearDown();
    }

    // Lets the requests held past the end be answered; how many were held.
    int ReleaseHeld()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FHeldReleased = true;
        FAnswered.notify_all();
        return FHeld;
    }

    QList<qint64> AnsweredOffsets()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FAnsweredOffsets;
    }

    // The "get_file" tasks by their offset (the last one sent for each).
    std::map<qint64, QString> FileTasks()
    {
        std::map<qint64, QString> tasks;
        static const QRegularExpression offset(QStringLiteral("offset=\"(\\d+)\""));
        for (const QString& task : Tasks().filter("get_file"))
            tasks[offset.match(task).captured(1).toLongLong()] = task;
        return tasks;
    }

    bool GateTimedOut()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FGateTimedOut;
    }

    // The offsets of the "get_file" tasks, each as often as it was asked for, lowest first.
    QList<qint64> RequestedOffsets()
    {
        static const QRegularExpression offset(QStringLiteral("offset=\"(\\d+)\""));
        QList<qint64> offsets;
        for (const QString& task : Tasks().filter("get_file"))
            offsets.append(offset.match(task).captured(1).toLongLong());
        std::sort(offsets.begin(), offsets.end());
        return offsets;
    }

    // Set before the update starts.
    QString SizeHint;
    // The bytes each reply carries from its offset on, whatever the request's "max_size", and
    // whether the replies come in the compressed form.
    std::atomic<qint64> ServedChunk{TUpdateFromServer::ChunkSize};
    std::atomic<bool> CompressReplies{false};
    // Requests past the file's end are held without an answer until ReleaseHeld.
    std::atomic<bool> HoldPastEnd{false};
    // Set while the server's threads read them.
    std::atomic<qint64> DropAt{-1};
    std::atomic<bool> HoldBack{false};
    std::atomic<int> Gate{0};
    std::atomic<qint64> GateFrom{1};
    std::mutex FLock;
    std::condition_variable FAnswered;
    QList<qint64> FAnsweredOffsets;
    int FBehindGate = 0;
    bool FGateTimedOut = false;
    int FHeld = 0;
    bool FHeldReleased = false;
    bool FHeldTimedOut = false;
};

// A long download never looks hung: inside the file's step the bar moves by the share of its
// bytes that has come, and the status line names the file and its bytes in the units people
// read (the rate and the time left follow once the download has run for a moment).
TEST_F(WindowedDownload, ALargeFileMovesTheBarInsideItsStepByItsBytes)
{
    SizeHint = QString::number(Content.size());
    TRecordedWindows windows;
    ShowProgressWindow = true;
    TUpdateFromServer(Program.Path()).Update({"CLIENT"});
    ShowProgressWindow = false;
    EXPECT_EQ(Program.Read("core.bpl"), Content);
    const QList<TProgressRecord::TShare>& shares = windows.Record->Shares;
    ASSERT_GE(shares.size(), 2);
    EXPECT_EQ(shares.first().Share, 0.0);
    EXPECT_EQ(shares.first().Text, "core.bpl: 0,0 из 2,3 МБ");
    EXPECT_EQ(shares.last().Share, 1.0);
    EXPECT_TRUE(shares.last().Text.startsWith("core.bpl: 2,3 из 2,3 МБ")) << shares.last().Text.toStdString();
    for (qsizetype i = 1; i < shares.size(); ++i) {
        EXPECT_GE(shares[i].Share, shares[i - 1].Share) << i;
        EXPECT_EQ(shares[i].Position, 0) << "the file's own step, not the next";
    }
    EXPECT_EQ(windows.Record->Steps, QStringList{"Копируется файл: core.bpl"});
    EXPECT_EQ(windows.Record->Position, 1);
}

TEST_F(WindowedDownload, GivesTheServersBytesInOrderWhateverOrderTheRepliesCameIn)
{
    Connect("DownloadWindow=8\n");
    HoldBack = true;
    TUpdateFromServer engine(Program.Path());
    engine.Update({"CLIENT"});
    EXPECT_EQ(Program.Read("core.bpl"), Content);
    EXPECT_FALSE(Program.Exists("core.bpl.~new"));
    const QList<qint64> answered = AnsweredOffsets();
    EXPECT_FALSE(std::is_sorted(answered.begin(), answered.end())) << "the replies never came out of order";
    // Every chunk was asked for; past the end at most a window's worth.
    const int chunks = static_cast<int>((Content.size() + TUpdateFromServer::ChunkSize - 1) / TUpdateFromServer::ChunkSize);
    const std::map<qint64, QString> tasks = FileTasks();
    for (int i = 0; i < chunks; ++i)
        EXPECT_TRUE(tasks.count(qint64(i) * TUpdateFromServer::ChunkSize)) << "chunk " << i;
    EXPECT_LE(FileRequests(), chunks + 8);
}

// Without a size the window asks past a file's end; a server that never answers those requests
// must not hold the update, which needs none of them once the file is whole: they are cut, not
// waited for (the stall limit would end them only after minutes, and never when it is off).
TEST_F(WindowedDownload, RequestsPastTheEndThatTheServerNeverAnswersDoNotHoldTheUpdate)
{
    Connect("DownloadWindow=4\nStallTimeout=0\n");
    HoldPastEnd = true;
    {
        TUpdateFromServer engine(Program.Path());
        engine.Update({"CLIENT"});
    }
    const bool waited = [&] {
        std::lock_guard<std::mutex> lock(FLock);
        return FHeldTimedOut;
    }();
    EXPECT_GT(ReleaseHeld(), 0) << "no request went past the end";
    EXPECT_FALSE(waited) << "the update waited for replies it did not need";
    EXPECT_EQ(Program.Read("core.bpl"), Content);
    EXPECT_FALSE(Program.Exists(TUpdaterTransaction::JournalFileName()));
}

// When the whole window goes out at once: four requests must reach the server past the offset
// given before any reply to them leaves (or two seconds pass).
struct WindowOpening {
    const char* Name;
    const char* SizeHint; // none: null
    qint64 GateFrom;
    const char* Why;
};

class WindowOpenings : public WindowedDownload, public testing::WithParamInterface<WindowOpening> {};

TEST_P(WindowOpenings, PutTheWholeWindowInFlightAtOnce)
{
    const WindowOpening& c = GetParam();
    Connect("DownloadWindow=4\n");
    if (c.SizeHint)
        SizeHint = c.SizeHint == std::string_view("size") ? QString::number(Content.size()) : QString::fromLatin1(c.SizeHint);
    Gate = 4;
    GateFrom = c.GateFrom;
    {
        TUpdateFromServer engine(Program.Path());
        engine.Update({"CLIENT"});
    }
    EXPECT_EQ(Program.Read("core.bpl"), Content);
    EXPECT_FALSE(GateTimedOut()) << c.Why;
    const int chunks = static_cast<int>((Content.size() + TUpdateFromServer::ChunkSize - 1) / TUpdateFromServer::ChunkSize);
    EXPECT_LE(FileRequests(), chunks + 4);
}

// A file's first whole chunk opens the whole window at once: a window that grew a round trip at
// a time cost every file of a few chunks most of its download time on a distant server. With
// the size given, a file of several chunks needs no first reply to show there is more of it.
// A file that goes on past the size given is asked for as if none had been given: once the
// server has said "not finished" there, the whole window goes out again.
INSTANTIATE_TEST_SUITE_P(Files, WindowOpenings,
    testing::Values(
        WindowOpening{"AfterTheFirstWholeChunk", nullptr, 1, "fewer than 4 requests were in flight after the first chunk"},
        WindowOpening{"BeforeTheFirstReplyWithTheSizeGiven", "size", 0, "fewer than 4 requests were in flight before the first reply"},
        WindowOpening{"PastASizeTooSmall", "150000", 200000, "fewer than 4 requests were in flight past the size given"}),
    [](const testing::TestParamInfo<WindowOpening>& AInfo) { return std::string(AInfo.param.Name); });

// One request at a time is the protocol's own sequence; the requests sent ahead carry exactly
// the same texts, only sooner.
TEST_F(WindowedDownload, WindowOfOneAsksChunkAfterChunkAndTheWindowSendsTheSameRequests)
{
    Connect("DownloadWindow=1\n");
    {
        TUpdateFromServer engine(Program.Path());
        engine.Update({"CLIENT"});
    }
    EXPECT_EQ(Program.Read("core.bpl"), Content);
    QList<qint64> expected;
    for (qint64 offset = 0; offset < Content.size(); offset += TUpdateFromServer::ChunkSize)
        expected.append(offset);
    EXPECT_EQ(AnsweredOffsets(), expected);
    const std::map<qint64, QString> sequential = FileTasks();
    ASSERT_EQ(sequential.size(), size_t(expected.size()));

    const int before = FileRequests();
    WriteTestFile(Program.Path(), "core.bpl", "old core", 0644);
    Connect();
    {
        TUpdateFromServer engine(Program.Path());
        engine.Update({"CLIENT"});
    }
    EXPECT_EQ(Program.Read("core.bpl"), Content);
    EXPECT_GT(FileRequests() - before, 0);
    const QString zero = sequential.at(0);
    for (const auto& [offset, task] : FileTasks()) {
        const QString expectedTask = offset < Content.size()
            ? sequential.at(offset)
            : QString(zero).replace(QStringLiteral("offset=\"0\""), QStringLiteral("offset=\"%1\"").arg(offset));
        EXPECT_EQ(task, expectedTask);
    }
}

// A chunk inside the window whose connection drops fails the file: the chunks before it are
// on disk in order, none after it, and the next run goes on from there.
TEST_F(WindowedDownload, DroppedChunkInsideTheWindowRollsBackAndTheNextRunResumesInOrder)
{
    Connect("DownloadWindow=8\n");
    DropAt = 1200000;
    WriteTestFile(Program.Path(), "same.bpl", "a package", 0644);
    const TFolderState before = SnapshotFolder(Program.Path());
    RecordingMessageBox boxes;
    {
        TUpdateFromServer engine(Program.Path());
        EXPECT_ANY_THROW(engine.Update({"CLIENT"}));
    }
    TFolderState settled = SnapshotFolder(Program.Path());
    settled.erase("core.bpl.~new");
    EXPECT_EQ(settled, before);
    EXPECT_FALSE(Program.Exists(TUpdaterTransaction::JournalFileName()));
    EXPECT_EQ(Program.Read("core.bpl.~new"), Content.left(DropAt.load()));

    DropAt = -1;
    const qsizetype answeredBefore = AnsweredOffsets().size();
    {
        TUpdateFromServer engine(Program.Path());
        engine.Update({"CLIENT"});
    }
    EXPECT_EQ(Program.Read("core.bpl"), Content);
    const QList<qint64> resumed = AnsweredOffsets().mid(answeredBefore);
    ASSERT_FALSE(resumed.isEmpty());
    EXPECT_EQ(*std::min_element(resumed.begin(), resumed.end()), 1200000);
}

// The size an instruction gives ends the requests sent ahead: each chunk is asked for once and
// none at or past the file's end, whether the window is set or found; a file of no bytes, or of
// one whole chunk, still gets its one request.
struct SizedFile {
    const char* Name;
    int Bytes;
    const char* ServerKeys;
};

class SizedFiles : public WindowedDownload, public testing::WithParamInterface<SizedFile> {};

TEST_P(SizedFiles, AreAskedForNoChunkPastTheirEnd)
{
    const SizedFile& c = GetParam();
    Content = RandomBytes(c.Bytes, 12);
    SizeHint = QString::number(c.Bytes);
    Connect(QString::fromUtf8(c.ServerKeys));
    {
        TUpdateFromServer engine(Program.Path());
        engine.Update({"CLIENT"});
    }
    EXPECT_EQ(Program.Read("core.bpl"), Content);
    QList<qint64> expected{0};
    for (qint64 offset = TUpdateFromServer::ChunkSize; offset < c.Bytes; offset += TUpdateFromServer::ChunkSize)
        expected.append(offset);
    EXPECT_EQ(RequestedOffsets(), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, SizedFiles,
    testing::Values(
        SizedFile{"Empty", 0, "DownloadWindow=8\n"},
        SizedFile{"OneWholeChunk", 100000, "DownloadWindow=8\n"},
        SizedFile{"WholeChunks", 2500000, "DownloadWindow=8\n"},
        SizedFile{"ShortLastChunk", 2450001, "DownloadWindow=8\n"},
        SizedFile{"WindowFound", 2500000, ""},
        SizedFile{"OneRequestAtATime", 2450001, "DownloadWindow=1\n"}),
    [](const testing::TestParamInfo<SizedFile>& AInfo) { return std::string(AInfo.param.Name); });

// The size is the server's word against its own replies: too small, too large or no plain
// number, the file is still the server's byte for byte (its CRC checked), each chunk is asked
// for once, and past the end no more than a window goes out, as when no size is given.
struct WrongSize {
    const char* Name;
    const char* Size;
};

class WrongSizes : public WindowedDownload, public testing::WithParamInterface<WrongSize> {};

TEST_P(WrongSizes, GiveTheServersBytesAndEndWhereTheServerSays)
{
    constexpr int window = 8;
    SizeHint = QString::fromUtf8(GetParam().Size);
    Connect(QStringLiteral("DownloadWindow=%1\n").arg(window));
    {
        TUpdateFromServer engine(Program.Path());
        engine.Update({"CLIENT"});
    }
    EXPECT_EQ(Program.Read("core.bpl"), Content);
    EXPECT_FALSE(Program.Exists("core.bpl.~new"));
    QList<qint64> expected;
    for (qint64 offset = 0; offset < Content.size(); offset += TUpdateFromServer::ChunkSize)
        expected.append(offset);
    const QList<qint64> offsets = RequestedOffsets();
    const auto end = std::lower_bound(offsets.begin(), offsets.end(), Content.size());
    EXPECT_EQ(QList<qint64>(offsets.begin(), end), expected);
    EXPECT_LE(offsets.end() - end, window);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WrongSizes,
    testing::Values(
        WrongSize{"Negative", "-1"},
        WrongSize{"Exponent", "1e9"},
        WrongSize{"Fraction", "2500000.5"},
        WrongSize{"Overflowing", "99999999999999999999"},
        WrongSize{"LargestNumber", "9223372036854775807"},
        WrongSize{"PastAnyDownload", "4294967297"},
        WrongSize{"LeadingSpace", " 5"},
        WrongSize{"TrailingSpace", "2500000 "},
        WrongSize{"Signed", "+2500000"},
        WrongSize{"Hexadecimal", "0x10"},
        WrongSize{"WideDigits", "２５０００００"},
        WrongSize{"Empty", ""},
        WrongSize{"Zero", "0"},
        WrongSize{"OneByte", "1"},
        WrongSize{"InsideTheSecondChunk", "150000"},
        WrongSize{"AtTheLastChunk", "2400000"},
        WrongSize{"OneByteShort", "2499999"},
        WrongSize{"OneByteLonger", "2500001"},
        WrongSize{"TwiceAsLong", "5000000"}),
    [](const testing::TestParamInfo<WrongSize>& AInfo) { return std::string(AInfo.param.Name); });

// A server that answers each chunk request with far more than the chunk asked for (as it comes,
// or compressed to little on the wire): the window's requests must not each hold such a reply,
// or a window of them takes the memory of a window of whole files. Each is refused and asked
// for again on the ordinary road, which takes the bytes as they come, one reply at a time.
struct OversizedReply {
    const char* Name;
    bool Compressed;
};

class OversizedReplies : public WindowedDownload, public testing::WithParamInterface<OversizedReply> {};

TEST_P(OversizedReplies, AreNeverTakenByTheWindowAndTheFileIsStillTheServers)
{
    constexpr int window = 8;
    CompressReplies = GetParam().Compressed;
    if (GetParam().Compressed)
        Content = QByteArray(2500000, 'z');
    ServedChunk = 2000000;
    SizeHint = QString::number(Content.size());
    Connect(QStringLiteral("DownloadWindow=%1\n").arg(window));
    {
        TUpdateFromServer engine(Program.Path());
        engine.Update({"CLIENT"});
    }
    EXPECT_EQ(Program.Read("core.bpl"), Content);
    EXPECT_FALSE(Program.Exists("core.bpl.~new"));
    // The size given opens the window at once; its first reply, refused, is asked for again
    // alone, and the file goes on one request at a time from where that reply ended.
    const QList<qint64> offsets = RequestedOffsets();
    EXPECT_EQ(offsets.count(0), 2) << "the window took a reply far larger than a chunk";
    EXPECT_EQ(offsets.count(2000000), 1);
    EXPECT_LE(offsets.size(), window + 2);
}

INSTANTIATE_TEST_SUITE_P(Forms, OversizedReplies,
    testing::Values(OversizedReply{"AsTheyCome", false}, OversizedReply{"Compressed", true}),
    [](const testing::TestParamInfo<OversizedReply>& AInfo) { return std::string(AInfo.param.Name); });

// A size that cuts the file short changes nothing of a failed download: the update rolls back,
// the chunks before the lost one are kept in order, and the next run resumes and ends whole.
TEST_F(WindowedDownload, DroppedChunkPastASizeTooSmallRollsBackAndTheNextRunResumes)
{
    Connect("DownloadWindow=8\n");
    SizeHint = QStringLiteral("150000");
    DropAt = 1200000;
    const TFolderState before = SnapshotFolder(Program.Path());
    RecordingMessageBox boxes;
    {
        TUpdateFromServer engine(Program.Path());
        EXPECT_ANY_THROW(engine.Update({"CLIENT"}));
    }
    TFolderState settled = SnapshotFolder(Program.Path());
    settled.erase("core.bpl.~new");
    EXPECT_EQ(settled, before);
    EXPECT_EQ(Program.Read("core.bpl.~new"), Content.left(DropAt.load()));

    DropAt = -1;
    {
        TUpdateFromServer engine(Program.Path());
        engine.Update({"CLIENT"});
    }
    EXPECT_EQ(Program.Read("core.bpl"), Content);
    EXPECT_FALSE(Program.Exists(TUpdaterTransaction::JournalFileName()));
}

// Files served from memory by name: the compare asks for every one (with its size when Sizes
// gives one), and each "get_file" gets its chunk; FailName's chunk at FailOffset is answered with a server error. A test's server may hold
// a request back in AtGate before it is answered (it runs on the server's threads).
class FilesServer : public ScriptedServer {
protected:
    void SetUp() override
    {
        ScriptedServer::SetUp();
        Http.Handle("/", [this](const httplib::Request& ARequest, httplib::Response& AResponse) { Serve(ARequest, AResponse); });
    }

    void Add(const QString& AName, const QByteArray& AContent)
    {
        Names.append(AName);
        Files[AName] = AContent;
    }

    virtual void AtGate(const QString& AName, qint64 AOffset) = 0;

    // The compare gives each file's true size.
    void GiveTheSizes()
    {
        for (const QString& name : Names)
            Sizes[name] = QString::number(Files[name].size());
    }

    // Runs the update and checks that every file is the server's byte for byte.
    void UpdateEveryFile()
    {
        {
            TUpdateFromServer engine(Program.Path());
            engine.Update({"CLIENT"});
        }
        for (const QString& name : Names)
            EXPECT_EQ(Program.Read(name), Files[name]) << name.toStdString();
    }

    void Serve(const httplib::Request& ARequest, httplib::Response& AResponse)
    {
        if (IsCompare(ARequest)) {
            QString reply;
            for (const QString& name : Names) {
                const auto size = Sizes.find(name);
                reply += QStringLiteral("<FILE action=\"copy\" NAME=\"%1\" CRC=\"%2\"%3/>")
                             .arg(name)
                             .arg(Crc(Files[name]))
                             .arg(size == Sizes.end() ? QString() : QStringLiteral(" SIZE=\"%1\"").arg(size->second));
            }
            AResponse.set_content(("<CLIENTUPDATE>" + reply + "</CLIENTUPDATE>").toStdString(), "text/plain");
            return;
        }
        static const QRegularExpression fileName(QStringLiteral("file_name=\"([^\"]*)\""));
        const QString name = fileName.match(QString::fromStdString(ARequest.get_param_value("task"))).captured(1);
        const qint64 offset = RequestedOffset(ARequest);
        AtGate(name, offset);
        if (name == FailName && offset == FailOffset) {
            AResponse.set_content("error:<ERROR code=\"5\"><MESSAGE><![CDATA[" + FailMessage + "]]></MESSAGE></ERROR>", "text/plain");
            return;
        }
        const QByteArray& content = Files.at(name);
        const QByteArray data = content.mid(offset, TUpdateFromServer::ChunkSize);
        AResponse.set_content(ChunkReply(data, offset + data.size() >= content.size()), "text/plain");
    }

    bool GateTimedOut()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FGateTimedOut;
    }

    QStringList Names;
    std::map<QString, QByteArray> Files;
    // The "SIZE" the instructions give, by name (none for a name left out).
    std::map<QString, QString> Sizes;
    QString FailName;
    qint64 FailOffset = 0;
    std::string FailMessage = "no such package";
    std::mutex FLock;
    bool FGateTimedOut = false;
};

// Files of less than a chunk, one of three chunks among them. With Gate, the first chunk of every
// file after the first waits until that many such requests have come (or two seconds have
// passed).
class SmallFilesServer : public FilesServer {
protected:
    void SetUp() override
    {
        FilesServer::SetUp();
        for (int i = 0; i < 12; ++i) {
            const QString name = i == 4 ? QStringLiteral("big.bpl") : QStringLiteral("pkg%1.bpl").arg(i, 2, 10, QLatin1Char('0'));
            Add(name, RandomBytes(i == 4 ? 250000 : 1000 + i * 7919, 100 + i));
        }
    }

    void AtGate(const QString& AName, qint64 AOffset) override
    {
        if (Gate <= 0 || AOffset != 0 || AName == Names.first())
            return;
        std::unique_lock<std::mutex> lock(FLock);
        ++FBehindGate;
        FArrived.notify_all();
        if (!FArrived.wait_for(lock, std::chrono::seconds(2), [&] { return FBehindGate >= Gate; }))
            FGateTimedOut = true;
    }

    // Set while the server's threads read it.
    std::atomic<int> Gate{0};
    std::condition_variable FArrived;
    int FBehindGate = 0;
};

// A run of small files asks for the first chunks of the next files while the one before is
// still on its way; a file that resumes from a kept part does not take the first chunk asked
// for it, and every file is the server's byte for byte.
TEST_F(SmallFilesServer, FirstChunksOfTheNextFilesGoAheadAndEveryFileIsTheServers)
{
    // A fixed window keeps the connections within what the scripted server serves at once.
    Connect("DownloadWindow=4\n");
    Gate = 4;
    WriteTestFile(Program.Path(), "big.bpl.~new", Files["big.bpl"].left(150000), 0644);
    UpdateEveryFile();
    EXPECT_FALSE(GateTimedOut()) << "the first chunks of the next files waited for the file before";
    // Resumed after its whole first chunk kept on disk.
    EXPECT_EQ(Tasks().filter("big.bpl").filter("offset=\"100000\"").size(), 1);
}

// A first chunk asked for ahead that the server refuses fails the update in that file's turn,
// through the ordinary road with its message, and the folder stays as it was.
TEST_F(SmallFilesServer, ServerErrorForAFirstChunkAskedAheadFailsTheUpdateInItsTurn)
{
    Connect();
    FailName = QStringLiteral("pkg07.bpl");
    const TFolderState before = SnapshotFolder(Program.Path());
    RecordingMessageBox boxes;
    try {
        TUpdateFromServer engine(Program.Path());
        engine.Update({"CLIENT"});
        FAIL() << "the update went through";
    } catch (const Exception& E) {
        EXPECT_TRUE(E.Message().contains(u"no such package")) << E.Message().toStdString();
    }
    // The files before it came whole, and stay prepared for the next run.
    EXPECT_EQ(Program.Read("pkg06.bpl.~new"), Files["pkg06.bpl"]);
    TFolderState settled = SnapshotFolder(Program.Path());
    std::erase_if(settled, [](const auto& AEntry) { return AEntry.first.endsWith(u".~new"); });
    EXPECT_EQ(settled, before);
    EXPECT_FALSE(Program.Exists(TUpdaterTransaction::JournalFileName()));
}

// Files of several chunks each. With Gate, the last chunk of "a.bpl" is held back until the
// next file's second chunk has been asked for (or two seconds have passed).
class SeveralChunksServer : public FilesServer {
protected:
    void SetUp() override
    {
        FilesServer::SetUp();
        FailOffset = -1;
        FailMessage = "chunk lost on the server";
        for (const char* name : {"a.bpl", "b.bpl", "c.bpl"})
            Add(QString::fromLatin1(name), RandomBytes(350000, 201 + quint32(Names.size())));
    }

    void AtGate(const QString& AName, qint64 AOffset) override
    {
        if (AName == u"b.bpl" && AOffset == NextAskedAt) {
            std::lock_guard<std::mutex> lock(FLock);
            FNextAsked = true;
            FAsked.notify_all();
        }
        if (Gate && AName == u"a.bpl" && AOffset == 300000) {
            std::unique_lock<std::mutex> lock(FLock);
            if (!FAsked.wait_for(lock, std::chrono::seconds(2), [&] { return FNextAsked; }))
                FGateTimedOut = true;
        }
    }

    std::atomic<bool> Gate{false};
    // The chunk of "b.bpl" that the gate waits for.
    std::atomic<qint64> NextAskedAt{TUpdateFromServer::ChunkSize};
    std::condition_variable FAsked;
    bool FNextAsked = false;
};

// The next file's chunks after its first go out while the file before is still coming, and
// every file is still the server's byte for byte.
TEST_F(SeveralChunksServer, TheNextFilesChunksGoOutWhileTheFileBeforeIsComing)
{
    Connect("DownloadWindow=4\n");
    Gate = true;
    UpdateEveryFile();
    EXPECT_FALSE(GateTimedOut()) << "the next file's chunks waited for the end of the file before";
    // Each chunk of each file was asked for once: what went out early was not asked again.
    for (const QString& name : Names)
        for (qint64 offset = 0; offset < Files[name].size(); offset += TUpdateFromServer::ChunkSize)
            EXPECT_EQ(Tasks().filter(QStringLiteral("file_name=\"%1\"").arg(name)).filter(QStringLiteral("offset=\"%1\"").arg(offset)).size(), 1)
                << name.toStdString() << " at " << offset;
}

// With each file's size given, no file is asked for at or past its end: neither in its own
// window, nor among the chunks asked for early while the file before is still coming.
TEST_F(SeveralChunksServer, WithTheSizesGivenNoFileIsAskedForPastItsEnd)
{
    Connect("DownloadWindow=8\n");
    Gate = true;
    GiveTheSizes();
    UpdateEveryFile();
    EXPECT_FALSE(GateTimedOut()) << "the next file's chunks waited for the end of the file before";
    static const QRegularExpression offset(QStringLiteral("offset=\"(\\d+)\""));
    for (const QString& name : Names) {
        QList<qint64> offsets;
        for (const QString& task : Tasks().filter(QStringLiteral("file_name=\"%1\"").arg(name)))
            offsets.append(offset.match(task).captured(1).toLongLong());
        std::sort(offsets.begin(), offsets.end());
        EXPECT_EQ(offsets, (QList<qint64>{0, 100000, 200000, 300000})) << name.toStdString();
    }
}

// With the sizes given, the room a file's end leaves in the window goes to the next file: all of
// the next file is asked for while the last chunk of the one before is still on its way, and
// still nothing past any file's end.
TEST_F(SeveralChunksServer, WithTheSizesGivenTheWindowStaysFullFromOneFileToTheNext)
{
    Connect("DownloadWindow=4\n");
    Gate = true;
    NextAskedAt = 300000;
    GiveTheSizes();
    UpdateEveryFile();
    EXPECT_FALSE(GateTimedOut()) << "the next file's last chunk waited for the end of the file before";
    EXPECT_EQ(Tasks().filter("get_file").size(), 12);
}

// A chunk asked for early that the server refuses fails the update in that file's turn, with
// the server's message: the file before is whole, the failing one holds its chunks before the
// refused one, in order, and the folder is as it was.
TEST_F(SeveralChunksServer, AChunkAskedForEarlyThatFailsFailsTheUpdateInItsFilesTurn)
{
    Connect("DownloadWindow=4\n");
    FailName = QStringLiteral("b.bpl");
    FailOffset = 200000;
    const TFolderState before = SnapshotFolder(Program.Path());
    RecordingMessageBox boxes;
    try {
        TUpdateFromServer engine(Program.Path());
        engine.Update({"CLIENT"});
        FAIL() << "the update went through";
    } catch (const Exception& E) {
        EXPECT_TRUE(E.Message().contains(u"chunk lost on the server")) << E.Message().toStdString();
    }
    EXPECT_EQ(Program.Read("a.bpl.~new"), Files["a.bpl"]);
    EXPECT_EQ(Program.Read("b.bpl.~new"), Files["b.bpl"].left(FailOffset));
    EXPECT_FALSE(Program.Exists("c.bpl.~new"));
    TFolderState settled = SnapshotFolder(Program.Path());
    std::erase_if(settled, [](const auto& AEntry) { return AEntry.first.endsWith(u".~new"); });
    EXPECT_EQ(settled, before);
    EXPECT_FALSE(Program.Exists(TUpdaterTransaction::JournalFileName()));
}

// The window stops at a termination request as one request at a time does: what was in flight
// may still come, nothing more is asked for.
TEST_F(WindowedDownload, TerminationRequestStopsItWithinTheWindow)
{
    for (int window : {1, 4}) {
        SCOPED_TRACE(window);
        Connect(QStringLiteral("DownloadWindow=%1\n").arg(window));
        const int before = FileRequests();
        Http.Handle("/", [this](const httplib::Request& ARequest, httplib::Response& AResponse) {
            if (RequestedOffset(ARequest) == 300000)
                TerminationSignals::RequestForTesting();
            Serve(ARequest, AResponse);
        });
        const TFolderState old = SnapshotFolder(Program.Path());
        {
            TUpdateFromServer engine(Program.Path());
            EXPECT_THROW(engine.Update({"CLIENT"}), EAbort);
        }
        TerminationSignals::ClearRequestForTesting();
        EXPECT_LE(FileRequests() - before, 4 + window);
        TFolderState settled = SnapshotFolder(Program.Path());
        settled.erase("core.bpl.~new");
        EXPECT_EQ(settled, old);
        EXPECT_FALSE(Program.Exists(TUpdaterTransaction::JournalFileName()));
        QFile::remove(Program.FilePath("core.bpl.~new"));
    }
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
