#include "common/AppGlobals.h"
#include "common/ENError.h"
#include "common/FileUtils.h"
#include "engine/UpdateFromShare.h"
#include "files/UpdaterTransaction.h"
#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/TerminationSignals.h"
#include "platform/Wildcard.h"

#include "support/FileAccess.h"
#include "support/FileSizeLimit.h"
#include "support/FolderSnapshot.h"
#include "support/QtPrinters.h"
#include "support/RecordingProgress.h"
#include "engine/ResourceListFixture.h"
#include "support/TempFolder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QStringList ClientMasks{"MAINCONTROLLER.EXE", "*.OCX", "KILLCACHE.BAT", "*.BPL"};

bool IsClientFile(const QString& AKey)
{
    for (const QString& mask : ClientMasks) {
        if (!AKey.contains(u'/') && TWildcard(mask).Matches(AKey))
            return true;
    }
    return false;
}

ino_t Inode(const QString& APath)
{
    struct stat st {};
    stat(QFile::encodeName(APath).constData(), &st);
    return st.st_ino;
}

qint64 MTimeNs(const QString& APath)
{
    struct stat st {};
    stat(QFile::encodeName(APath).constData(), &st);
    return static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A share with the client's files and a program folder one version behind.
class ShareUpdate : public testing::Test {
protected:
    void SetUp() override
    {
        EnsureUpdaterParams();
        ShowProgressWindow = false;
        Share("servintf.dll", "corba client library");
        Share("MainController.exe", "\x7f" "ELF new client", 0755);
        Share("KillCache.bat", "del cache", 0644, 1600000000);
        Share("a.ocx", "control v2", 0644, 1600000100);
        Share("d.ocx", "a control new in this version", 0640);
        Share("c.bpl", "package v2 longer");
        Share("updater.exe", "new updater");
        Share("Qeb2Clnt.ini", "[server]\nhost=share");

        Local("MainController.exe", "\x7f" "ELF old client", 0755);
        Local("KillCache.bat", "del cache", 0644, 1600000000);
        Local("a.ocx", "control v1", 0644, 1600000000);
        Local("b.bpl", "a package the new version dropped");
        Local("c.bpl", "package v1");
        Local("updater.exe", "old updater");
        Local("Qeb2Clnt.ini", "[server]\nhost=mine");
        Local("notes.txt", "no resource of the list");
    }
    void TearDown() override { TUpdaterTransaction::GlobalFreeInstance(); }

    void Share(const QString& AName, const QByteArray& AContent, unsigned AMode = 0644, qint64 ATime = 1500000000)
    {
        QString path = FShare.Write(AName, AContent);
        SetMode(path, AMode);
        SetModificationTime(path, ATime);
    }
    void Local(const QString& AName, const QByteArray& AContent, unsigned AMode = 0644, qint64 ATime = 1400000000)
    {
        QString path = FProgram.Write(AName, AContent);
        SetMode(path, AMode);
        SetModificationTime(path, ATime);
    }
    std::shared_ptr<TUpdateFromShare> Engine()
    {
        return std::make_shared<TUpdateFromShare>(FShare.Path(), false, FProgram.Path());
    }
    TFolderState Program() const { return SnapshotFolder(FProgram.Path()); }

    TempFolder FShare;
    TempFolder FProgram;
};

TEST_F(ShareUpdate, BringsTheRequiredResourcesInStepWithTheShare)
{
    // A new version prepared by a rolled-back run, equal to the source, is swapped in as it is.
    QString stale = FProgram.FilePath("d.ocx.~new");
    QFile::copy(FShare.FilePath("d.ocx"), stale);
    SetMode(stale, 0640);
    SetModificationTime(stale, 1500000000);
    ino_t staleInode = Inode(stale);
    TFolderState before = Program();

    auto engine = Engine();
    EXPECT_TRUE(engine->NeedUpdate());
    EXPECT_EQ(Program(), before) << "the check touched files";
    engine->Update({"CLIENT"});

    TFolderState after = Program();
    EXPECT_EQ(FilterState(after, IsClientFile), FilterState(SnapshotFolder(FShare.Path()), IsClientFile));
    EXPECT_EQ(FilterState(after, [](const QString& AKey) { return !IsClientFile(AKey); }),
              (TFolderState{{"updater.exe", before.at("updater.exe")},
                            {"Qeb2Clnt.ini", before.at("Qeb2Clnt.ini")},
                            {"notes.txt", before.at("notes.txt")}}));
    EXPECT_EQ(Inode(FProgram.FilePath("d.ocx")), staleInode);
    EXPECT_EQ(MTimeNs(FProgram.FilePath("MainController.exe")), MTimeNs(FShare.FilePath("MainController.exe")));
    // The check covers every required resource, the updater's own too.
    EXPECT_TRUE(engine->NeedUpdate());
    engine->Update({"UPDATER"});
    EXPECT_FALSE(engine->NeedUpdate());
}

// The share's files may lack the execute bits (filled from an archive, or a mount that gives
// every file one mode): a file that replaces another keeps the mode of the one it replaces, also
// when a rolled-back run left its new version, so the client can still be started; a new file
// takes the share's.
TEST_F(ShareUpdate, AReplacedFileKeepsItsModeWhateverTheSharesMode)
{
    Share("MainController.exe", "\x7f" "ELF new client", 0644);
    Share("a.ocx", "control v2", 0600, 1600000100);
    const QString stale = FProgram.FilePath("a.ocx.~new");
    QFile::copy(FShare.FilePath("a.ocx"), stale);
    SetMode(stale, 0600);
    SetModificationTime(stale, 1600000100);
    Engine()->Update({"CLIENT"});
    const TFolderState after = Program();
    EXPECT_EQ(after.at("MainController.exe"), (TFileState{"\x7f" "ELF new client", 0755}));
    EXPECT_EQ(after.at("a.ocx"), (TFileState{"control v2", 0644}));
    EXPECT_EQ(after.at("d.ocx").Mode, 0640u);
}

// A share caught half filled (the administrator still copying the new version) lacks the
// client's program: every other file it lacks goes, the client's stays, so the updater can still
// start it; and the next check does not take the folder for outdated because of it.
TEST_F(ShareUpdate, AShareWithoutTheClientsProgramNeverDeletesIt)
{
    ASSERT_TRUE(QFile::remove(FShare.FilePath("MainController.exe")));
    const TFolderState before = Program();
    auto engine = Engine();
    engine->Update({"CLIENT"});
    const TFolderState after = Program();
    EXPECT_EQ(after.at("MainController.exe"), before.at("MainController.exe"));
    EXPECT_EQ(after.count("b.bpl"), 0u);
    engine->Update({"UPDATER"});
    EXPECT_FALSE(engine->NeedUpdate());
}

TEST_F(ShareUpdate, SameSizeAndTimeIsLeftAloneEvenWithOtherContent)
{
    Share("KillCache.bat", "del CACHE", 0644, 1600000000);
    Engine()->Update({"CLIENT"});
    EXPECT_EQ(FProgram.Read("KillCache.bat"), "del cache");
}

// Masks that overlap list a file twice: it is copied once, and whole, before the second look.
TEST_F(ShareUpdate, FileMatchedByTwoMasksIsCopiedOnce)
{
    Share("a.ocx", QByteArray(4 << 20, 'n'), 0644, 1600000100);
    SetResourceList(BuiltInResourceListWith("<ITEM PATH=\"A.*\"/>"));
    Engine()->Update({"CLIENT"});
    RestoreResourceList();
    TFolderState after = Program();
    EXPECT_EQ(after.at("a.ocx").Content, QByteArray(4 << 20, 'n'));
    EXPECT_EQ(MTimeNs(FProgram.FilePath("a.ocx")), MTimeNs(FShare.FilePath("a.ocx")));
    EXPECT_EQ(after.count("a.ocx.~new") + after.count("a.ocx.~del"), 0u);
}

TEST_F(ShareUpdate, EmptyProgramFolderGetsEveryFile)
{
    TempFolder empty;
    TUpdateFromShare engine(FShare.Path(), true, empty.Path());
    EXPECT_EQ(engine.GetEngineParams(), "/UPDATESHAREPATH:" + FShare.Path());
    engine.Update({"CLIENT", "UPDATER"});
    auto wanted = [](const QString& AKey) { return IsClientFile(AKey) || AKey == "updater.exe"; };
    EXPECT_EQ(SnapshotFolder(empty.Path()), FilterState(SnapshotFolder(FShare.Path()), wanted));
}

// The bar counts a copy once it has ended: it reaches its end with the last copy, not when the
// last copy is only queued. The client file (the last copy) is large enough to take a while.
TEST_F(ShareUpdate, ShowsProgressWhileCopying)
{
    const QByteArray client = "\x7f" "ELF new client" + QByteArray(48 << 20, 'c');
    Share("MainController.exe", client, 0755);
    ShowProgressWindow = true;
    struct TRecorder : IProgressWindow {
        QStringList* Log;
        std::function<void()> AtEnd;
        int FMax = 100, FPos = 0;
        QString FText;
        void SetCaption(const QString& A) override { Log->append("caption " + A); }
        void SetStatusText(const QString& A) override { Text(A); }
        QString StatusText() const override { return FText; }
        void SetMax(int A) override { FMax = A; Log->append("max " + QString::number(A)); }
        int Max() const override { return FMax; }
        int Position() const override { return FPos; }
        void Show() override { Log->append("show"); }
        void SetStepProgress(double, const QString&) override {}
        void SetStatus(const QString& A) override
        {
            Text(A);
            if (++FPos == FMax)
                AtEnd();
        }
        void Text(const QString& A)
        {
            if (A != FText)
                Log->append(A);
            FText = A;
        }
    };
    QStringList log;
    bool copiesWholeAtEnd = false;
    SetProgressWindowFactory([&] {
        auto window = std::make_unique<TRecorder>();
        window->Log = &log;
        window->AtEnd = [&] {
            copiesWholeAtEnd = QFileInfo(FProgram.FilePath("MainController.exe.~new")).size() == client.size()
                               && FProgram.Read("a.ocx.~new") == "control v2";
        };
        return window;
    });
    Engine()->Update({"CLIENT"});
    SetProgressWindowFactory({});
    ShowProgressWindow = false;
    EXPECT_EQ(log, (QStringList{"caption Обновление файлов программы", "Процесс обновления..", "show", "max 5",
                                "Копируется файл: a.ocx", "Копируется файл: c.bpl", "Копируется файл: d.ocx",
                                "Копируется файл: MainController.exe", "Удаляется файл: b.bpl"}));
    EXPECT_TRUE(copiesWholeAtEnd) << "the bar reached its end before the copies did";
    EXPECT_EQ(FProgram.Read("MainController.exe"), client);
}

struct TShareErrorCase {
    const char* Name;
    std::function<void(TempFolder&)> Spoil;
    const char* Message; // "%1" stands for the share folder
};

class ShareErrors : public ShareUpdate, public testing::WithParamInterface<TShareErrorCase> {};

TEST_P(ShareErrors, EndTheUpdateWithTheMessageAndTouchNothing)
{
    GetParam().Spoil(FShare);
    TFolderState before = Program();
    try {
        Engine()->Update({"CLIENT"});
        FAIL() << "no error";
    } catch (const ENError& E) {
        EXPECT_EQ(E.Message(), QString::fromUtf8(GetParam().Message).arg(FShare.Path()));
        EXPECT_EQ(E.Code(), -1);
    }
    EXPECT_EQ(Program(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShareErrors,
    testing::Values(
        TShareErrorCase{"Missing", [](TempFolder& A) { QDir(A.Path()).removeRecursively(); },
                        "Указанный путь: %1 не доступен. "},
        TShareErrorCase{"NoClientLibrary", [](TempFolder& A) { QFile::remove(A.FilePath("servintf.dll")); },
                        "Папка: %1 не содержит необходимых файлов."},
        TShareErrorCase{"NoResourceFile",
                        [](TempFolder& A) {
                            for (const QString& name : QDir(A.Path()).entryList(QDir::Files)) {
                                if (name != "servintf.dll")
                                    QFile::remove(A.FilePath(name));
                            }
                        },
                        "Папка: %1 не содержит необходимых файлов."}),
    [](const testing::TestParamInfo<TShareErrorCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(ShareUpdate, ClientLibraryIsFoundWhateverItsCase)
{
    QFile::rename(FShare.FilePath("servintf.dll"), FShare.FilePath("ServIntf.DLL"));
    EXPECT_TRUE(Engine()->NeedUpdate());
}

TEST_F(ShareUpdate, UnreadableShareFolderEndsTheUpdateAndRemovesNothing)
{
    SetResourceList(BuiltInResourceListWith("<ITEM PATH=\"Reports\\*.fr3\"/>"));
    Share("Reports/a.fr3", "report");
    Local("Reports/b.fr3", "a report the share seems to lack");
    TFolderState before = Program();
    TFileMode locked(FShare.FilePath("Reports"), 0);
    RunBoundByPermissions([&] {
        try {
            Engine()->Update({"CLIENT"});
            ADD_FAILURE() << "no error";
        } catch (const ENError& E) {
            EXPECT_EQ(E.Message(), "Указанный путь: " + FShare.Path() + " не доступен. ");
        }
    });
    RestoreResourceList();
    EXPECT_EQ(Program(), before);
}

TEST_F(ShareUpdate, InvalidMaskRaisesBeforeAnyFileIsTouched)
{
    SetResourceList(BuiltInResourceListWith("<ITEM PATH=\"Reports\\\\\\a|b\"/>"));
    TFolderState before = Program();
    EXPECT_THROW(Engine()->Update({"CLIENT"}), EOSError);
    RestoreResourceList();
    EXPECT_EQ(Program(), before);
}

TEST_F(ShareUpdate, UnwritableProgramFolderRollsBackNamingTheFile)
{
    TFolderState before = Program();
    TFileMode locked(FProgram.Path(), 0555);
    RunBoundByPermissions([&] {
        try {
            Engine()->Update({"CLIENT"});
            ADD_FAILURE() << "no error";
        } catch (const ENError& E) {
            // The first change in key order is a.ocx, which cannot be moved aside.
            EXPECT_EQ(E.Message(), "Не удалось обновить файл: " + FProgram.FilePath("a.ocx"));
        }
    });
    EXPECT_EQ(Program(), before);
}

// A large file from a share: while its copy runs, the bar moves inside the file's step by the
// share copied, and the status line names the file and its bytes. Each piece of the copy waits
// until the window has shown the bytes before it, so the copy lasts as long as the window
// takes to follow it, whatever the machine's speed.
TEST_F(ShareUpdate, ALargeCopyMovesTheBarInsideItsStep)
{
    const qint64 size = 24 << 20;
    Share("big.ocx", QByteArray(size, 'b'));
    TRecordedWindows windows;
    std::mutex lock;
    std::condition_variable shown;
    double shownShare = 0;
    windows.Record->OnShare = [&](double AShare, const QString& AText) {
        if (!AText.startsWith("big.ocx: "))
            return;
        std::lock_guard<std::mutex> guard(lock);
        shownShare = AShare;
        shown.notify_all();
    };
    FileOps::SetCopyPieceHookForTesting([&](const QString& ATarget, qint64 ACopied) {
        if (!ATarget.endsWith("/big.ocx.~new") || ACopied >= size)
            return;
        std::unique_lock<std::mutex> guard(lock);
        // A guard against a window that never follows; the test then finds no share shown.
        shown.wait_for(guard, std::chrono::seconds(20), [&] { return shownShare * double(size) >= double(ACopied); });
    });
    ShowProgressWindow = true;
    Engine()->Update({"CLIENT"});
    ShowProgressWindow = false;
    FileOps::SetCopyPieceHookForTesting({});
    EXPECT_EQ(FProgram.Read("big.ocx").size(), size);

    QList<double> inside;
    for (const TProgressRecord::TShare& share : windows.Record->Shares) {
        if (!share.Text.startsWith("big.ocx: "))
            continue;
        EXPECT_TRUE(share.Text.contains(" из 24,0 МБ")) << share.Text.toStdString();
        if (share.Share > 0 && share.Share < 1)
            inside.append(share.Share);
    }
    EXPECT_GE(inside.size(), 2) << "the bar never moved inside the large file's step";
    EXPECT_TRUE(std::is_sorted(inside.begin(), inside.end()));
    EXPECT_EQ(windows.Record->Position, windows.Record->Max);
}

// The user reads Russian words naming the folder (the system's "File too large" or "No space
// left on device" stays in the log).
TEST_F(ShareUpdate, DiskFullDuringACopyRollsBackNamingTheFolder)
{
    Share("big.ocx", QByteArray(256 * 1024, 'b'));
    TFolderState before = Program();
    // A file-size limit makes every write past it fail, as a full disk would.
    try {
        FileSizeLimit limit(64 * 1024);
        Engine()->Update({"CLIENT"});
        ADD_FAILURE() << "no error";
    } catch (const ENError& E) {
        EXPECT_EQ(E.Message(), DiskFullMessage(FProgram.Path()));
    }
    TFolderState after = Program();
    EXPECT_EQ(FilterState(after, [](const QString& AKey) { return !AKey.endsWith(".~new"); }), before);
    EXPECT_EQ(after.count("big.ocx.~new"), 0u) << "a partial copy was left behind";
    // The new versions prepared before the failure wait for the next run.
    EXPECT_EQ(after.at("a.ocx.~new").Content, "control v2");
}

// The folder turns read-only once the commit has begun: the commit cannot rename, nor can the
// rollback. The user is told, the journal stays, and the next run settles it and updates.
TEST_F(ShareUpdate, RollbackThatCannotPutFilesBackKeepsTheJournalForTheNextRun)
{
    std::unique_ptr<TFileMode> locked;
    const QString journal = FProgram.FilePath(TUpdaterTransaction::JournalFileName());
    TUpdaterTransaction::SetStepHookForTesting([&] {
        if (!locked && QFile::exists(journal) && FProgram.Read(TUpdaterTransaction::JournalFileName()).endsWith("commit\n"))
            locked = std::make_unique<TFileMode>(FProgram.Path(), 0555);
    });
    RunBoundByPermissions([&] {
        try {
            Engine()->Update({"CLIENT"});
            ADD_FAILURE() << "no error";
        } catch (const ENError& E) {
            EXPECT_TRUE(E.Message().startsWith("Не удалось скопировать файл: " + FProgram.FilePath("a.ocx")));
            EXPECT_TRUE(E.Message().endsWith(TUpdaterTransaction::UnsettledMessage(FProgram.Path())))
                << E.Message().toStdString();
        }
    });
    TUpdaterTransaction::SetStepHookForTesting({});
    ASSERT_TRUE(locked);
    locked.reset();
    EXPECT_TRUE(QFile::exists(journal));
    EXPECT_TRUE(FProgram.Exists("a.ocx.~del"));
    EXPECT_TRUE(FProgram.Exists("b.bpl.~del"));

    // Writable again: the next run settles the folder first, then updates it.
    Engine()->Update({"CLIENT"});
    EXPECT_FALSE(QFile::exists(journal));
    EXPECT_EQ(FilterState(Program(), IsClientFile), FilterState(SnapshotFolder(FShare.Path()), IsClientFile));
}

// The session ends (SIGTERM, SIGHUP) while the files are prepared: the update stops at the next
// file or while it waits for a copy, and the folder is put back, whatever step it had reached.
class ShareUpdateTerminated : public ShareUpdate, public testing::WithParamInterface<int> {
protected:
    void TearDown() override
    {
        TUpdaterTransaction::SetStepHookForTesting({});
        TerminationSignals::ClearRequestForTesting();
        ShareUpdate::TearDown();
    }
};

TEST_P(ShareUpdateTerminated, StopsAndPutsTheFolderBack)
{
    const TFolderState before = Program();
    int steps = 0;
    TUpdaterTransaction::SetStepHookForTesting([&] {
        if (++steps == GetParam())
            TerminationSignals::RequestForTesting();
    });
    EXPECT_THROW(Engine()->Update({"CLIENT"}), EAbort);
    EXPECT_EQ(FilterState(Program(), [](const QString& AKey) { return !AKey.endsWith(".~new"); }), before);
}

// Each step moves a file aside or records a new version; the last ones come before the commit.
INSTANTIATE_TEST_SUITE_P(AtStep, ShareUpdateTerminated, testing::Values(1, 2, 5, 9, 12));

// A ".~del" link that leads nowhere, left by whatever came before, never blocks an update.
TEST_F(ShareUpdate, ADanglingOldVersionLinkIsReplaced)
{
    ASSERT_EQ(symlink("/nonexistent/a.ocx", QFile::encodeName(FProgram.FilePath("a.ocx.~del")).constData()), 0);
    Engine()->Update({"CLIENT"});
    EXPECT_EQ(FProgram.Read("a.ocx"), "control v2");
    EXPECT_FALSE(QFileInfo(FProgram.FilePath("a.ocx.~del")).isSymLink());
}

} // namespace
