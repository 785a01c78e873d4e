#include "common/ENError.h"
#include "files/UpdaterTransaction.h"
#include "platform/Exceptions.h"

#include "platform/FileOps.h"

#include "support/FileAccess.h"
#include "support/FileSizeLimit.h"
#include "support/FolderSnapshot.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const unsigned FileMode = DefaultFileMode();

// A program folder in the state an engine leaves before the commit: each changed file moved to
// its ".~del" name and its new version in the ".~new" name, both recorded.
class TransactionTest : public testing::Test {
protected:
    void SetUp() override { TUpdaterTransaction::GlobalInitInstance(); }
    void TearDown() override { TUpdaterTransaction::GlobalFreeInstance(); }

    void Prepare(const QString& AName, const QByteArray& AOld, const QByteArray& ANew)
    {
        if (!AOld.isNull()) {
            FDir.Write(AName + ".~del", AOld);
            TUpdaterTransaction::GlobalAddChange(FDir.FilePath(AName + ".~del"), actDelete);
        }
        if (!ANew.isNull()) {
            FDir.Write(AName + ".~new", ANew);
            TUpdaterTransaction::GlobalAddChange(FDir.FilePath(AName + ".~new"), actCopy);
        }
    }

    TempFolder FDir;
};

TEST_F(TransactionTest, CommitSwapsNewFilesInAndDeletesOldOnes)
{
    Prepare("A.exe", "old A", "new A");
    Prepare("gone.bpl", "old gone", QByteArray());
    Prepare("added.ocx", QByteArray(), "new added");
    TUpdaterTransaction::GlobalCommitChanges();
    EXPECT_EQ(SnapshotFolder(FDir.Path()),
              (TFolderState{{"A.exe", {"new A", FileMode}}, {"added.ocx", {"new added", FileMode}}}));
}

TEST_F(TransactionTest, ReadOnlyOldFileIsDeletedByTheCommit)
{
    Prepare("lib.so", "old", "new");
    SetMode(FDir.FilePath("lib.so.~del"), 0444);
    RunBoundByPermissions([] { TUpdaterTransaction::GlobalCommitChanges(); });
    EXPECT_FALSE(FDir.Exists("lib.so.~del"));
    EXPECT_EQ(FDir.Read("lib.so"), "new");
}

TEST_F(TransactionTest, RollbackPutsDeletedFilesBack)
{
    Prepare("gone.bpl", "old gone", QByteArray());
    Prepare("b.dll", "old b", "new b");
    TUpdaterTransaction::GlobalRollbackChanges();
    EXPECT_EQ(SnapshotFolder(FDir.Path()),
              (TFolderState{{"gone.bpl", {"old gone", FileMode}}, {"b.dll", {"old b", FileMode}}, {"b.dll.~new", {"new b", FileMode}}}));
}

TEST_F(TransactionTest, CommitFailingHalfWayRollsBackToOldContentWithNewVersionsKept)
{
    // Recorded b.dll first, A.exe second: the commit still goes alphabetically, A.exe first.
    Prepare("b.dll", "old b", "new b");
    Prepare("A.exe", "old A", "new A");
    Prepare("c.ocx", "old c", "new c");
    TImmutableFile stuck(FDir.FilePath("b.dll.~new"));
    if (!stuck.Active())
        GTEST_SKIP() << "needs the right to make a file immutable";
    try {
        TUpdaterTransaction::GlobalCommitChanges();
        FAIL() << "the commit went through";
    } catch (const ENError& E) {
        EXPECT_EQ(E.Message(), "Не удалось скопировать файл: " + FDir.FilePath("b.dll"));
        EXPECT_EQ(E.Code(), -1);
    }
    EXPECT_EQ(FDir.Read("A.exe"), "new A");
    EXPECT_FALSE(FDir.Exists("c.ocx"));
    TUpdaterTransaction::GlobalRollbackChanges();
    EXPECT_EQ(SnapshotFolder(FDir.Path()), (TFolderState{{"A.exe", {"old A", FileMode}},
                                                         {"A.exe.~new", {"new A", FileMode}},
                                                         {"b.dll", {"old b", FileMode}},
                                                         {"b.dll.~new", {"new b", FileMode}},
                                                         {"c.ocx", {"old c", FileMode}},
                                                         {"c.ocx.~new", {"new c", FileMode}}}));
}

TEST_F(TransactionTest, ChangesWithoutATransactionAreIgnored)
{
    TUpdaterTransaction::GlobalFreeInstance();
    FDir.Write("x.~del", "old");
    TUpdaterTransaction::GlobalAddChange(FDir.FilePath("x.~del"), actDelete);
    TUpdaterTransaction::GlobalCommitChanges();
    EXPECT_TRUE(FDir.Exists("x.~del"));
}

TEST_F(TransactionTest, ForceDeleteOfAMissingFileRaisesTheSystemError)
{
    EXPECT_THROW(TUpdaterTransaction::ForceDeleteFile(FDir.FilePath("missing")), EOSError);
}

TEST(TransactionJournal, ACommitOrRollbackLeavesNoJournal)
{
    TempFolder dir;
    for (bool commit : {true, false}) {
        TUpdaterTransaction::GlobalInitInstance(dir.Path());
        QFile::remove(dir.FilePath("a"));
        dir.Write("a.~del", "old");
        TUpdaterTransaction::GlobalBeginChange(dir.FilePath("a.~del"), actDelete);
        EXPECT_TRUE(dir.Exists(TUpdaterTransaction::JournalFileName()));
        TUpdaterTransaction::GlobalAddChange(dir.FilePath("a.~del"), actDelete);
        dir.Write("a.~new", "new");
        TUpdaterTransaction::GlobalAddChange(dir.FilePath("a.~new"), actCopy);
        if (commit)
            TUpdaterTransaction::GlobalCommitChanges();
        else
            TUpdaterTransaction::GlobalRollbackChanges();
        TUpdaterTransaction::GlobalFreeInstance();
        EXPECT_FALSE(dir.Exists(TUpdaterTransaction::JournalFileName()));
        EXPECT_EQ(dir.Read("a"), commit ? "new" : "old");
        EXPECT_EQ(dir.Exists("a.~new"), !commit);
    }
}

// A disk too full for the journal's first lines: the change is refused before the file moves,
// and no journal stays behind, whether the disk took none of its bytes or some.
TEST(TransactionJournal, AJournalTheDiskCannotHoldIsNotLeftBehind)
{
    for (rlim_t room : {rlim_t(0), rlim_t(8), rlim_t(20)}) {
        TempFolder dir;
        dir.Write("a", "old");
        TUpdaterTransaction::GlobalInitInstance(dir.Path());
        {
            FileSizeLimit full(room);
            EXPECT_THROW(TUpdaterTransaction::GlobalBeginChange(dir.FilePath("a.~del"), actDelete), EOSError) << room;
        }
        EXPECT_TRUE(TUpdaterTransaction::GlobalRollbackChanges());
        TUpdaterTransaction::GlobalFreeInstance();
        EXPECT_EQ(SnapshotFolder(dir.Path()), (TFolderState{{"a", {"old", FileMode}}})) << room;
    }
}

// The states a killed run can leave, settled by the next transaction in the folder. The journal
// lives in "program", beside which "other" stands for every folder a line must not reach.
struct TJournalCase {
    const char* Name;
    // "$" stands for the program folder, "@" for the folder holding it.
    QByteArray Journal;
    TFolderState Before;
    TFolderState After;
};

void PrintTo(const TJournalCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class JournalRecovery : public testing::TestWithParam<TJournalCase> {};

TEST_P(JournalRecovery, SettlesTheFolderWhollyOldOrWhollyNewAndTouchesNothingElse)
{
    TempFolder root;
    const TJournalCase& row = GetParam();
    const QString program = root.FilePath("program");
    root.Write("other/a.~del", "not ours");
    QByteArray journal = row.Journal;
    journal.replace("$", QFile::encodeName(program));
    journal.replace("@", QFile::encodeName(root.Path()));
    root.Write("program/" + TUpdaterTransaction::JournalFileName(), journal);
    // A folder of the program folder that somebody has since made a link to "other".
    ASSERT_TRUE(QFile::link("../other", program + "/reports"));
    for (const auto& [name, state] : row.Before)
        root.Write("program/" + name, state.Content);
    const TFolderState beside = SnapshotFolder(root.FilePath("other"));

    TUpdaterTransaction::GlobalInitInstance(program);
    TUpdaterTransaction::GlobalFreeInstance();
    EXPECT_EQ(SnapshotFolder(program), row.After);
    EXPECT_EQ(SnapshotFolder(root.FilePath("other")), beside);
}

const TFileState Old{"old", FileMode};
const TFileState New{"new", FileMode};

INSTANTIATE_TEST_SUITE_P(
    States, JournalRecovery,
    testing::Values(
        TJournalCase{"MovedAsideBeforeCopy", "updater-journal 2\ndel a.~del\n", {{"a.~del", Old}}, {{"a", Old}}},
        TJournalCase{"AnnouncedButNotMoved", "updater-journal 2\ndel a.~del\n", {{"a", Old}}, {{"a", Old}}},
        TJournalCase{"CutShortLine", "updater-journal 2\ndel a.~del\ncomm", {{"a.~del", Old}, {"a.~new", New}},
                     {{"a", Old}, {"a.~new", New}}},
        TJournalCase{"HalfCommitted",
                     "updater-journal 2\ndel a.~del\nnew a.~new\ndel sub/b.~del\nnew sub/b.~new\ncommit\n",
                     {{"a", New}, {"a.~del", Old}, {"sub/b.~del", Old}, {"sub/b.~new", New}},
                     {{"a", Old}, {"a.~new", New}, {"sub/b", Old}, {"sub/b.~new", New}}},
        TJournalCase{"RenamedThenKilled",
                     "updater-journal 2\ndel a.~del\nnew a.~new\nnew c.~new\ncommit\nrenamed\n",
                     {{"a", New}, {"a.~del", Old}, {"c", New}},
                     {{"a", New}, {"c", New}}},
        TJournalCase{"EscapedNames",
                     "updater-journal 2\ndel line%0Afeed.~del\ndel with%20blank%25.~del\n",
                     {{"line\nfeed.~del", Old}, {"with blank%.~del", Old}},
                     {{"line\nfeed", Old}, {"with blank%", Old}}},
        // Lines naming what lies outside the folder are refused; the others are still settled.
        TJournalCase{"LinesLeavingTheFolder",
                     "updater-journal 2\ndel ../other/a.~del\ndel /@/other/a.~del\ndel sub/../../other/a.~del\n"
                     "del a.~del\nnew ../other/a.~new\ncommit\n",
                     {{"a.~del", Old}},
                     {{"a", Old}}},
        TJournalCase{"LinesThroughALinkedFolder", "updater-journal 2\ndel reports/a.~del\ndel a.~del\ncommit\n",
                     {{"a.~del", Old}},
                     {{"a", Old}}},
        TJournalCase{"LineNamingNoVersionFile", "updater-journal 2\ndel a\n", {{"a", Old}}, {{"a", Old}}},
        // An earlier build wrote absolute names: those inside the folder are still settled, those
        // of another folder (a program folder copied with its journal) refused.
        TJournalCase{"FirstVersionJournal",
                     "updater-journal 1\ndel $/a.~del\ndel @/other/a.~del\ndel $/../other/a.~del\n",
                     {{"a.~del", Old}},
                     {{"a", Old}}}),
    [](const testing::TestParamInfo<TJournalCase>& AInfo) { return std::string(AInfo.param.Name); });

// The transaction of a run that dies before its commit or rollback: the moves made, the journal
// left behind.
void KilledRunIn(const QString& AFolder, const QStringList& ANames)
{
    TUpdaterTransaction::GlobalInitInstance(AFolder);
    for (const QString& name : ANames) {
        const QString path = AFolder + '/' + name;
        TUpdaterTransaction::GlobalBeginChange(path + ".~del", actDelete);
        ASSERT_TRUE(FileOps::RenameNoReplace(path, path + ".~del"));
        TUpdaterTransaction::GlobalAddChange(path + ".~del", actDelete);
        QFile file(path + ".~new");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("new");
        file.close();
        TUpdaterTransaction::GlobalAddChange(path + ".~new", actCopy);
    }
    TUpdaterTransaction::GlobalFreeInstance();
}

TEST(TransactionJournal, NamesAreWrittenRelativeAndEscapedAndReadBack)
{
    TempFolder dir;
    dir.Write("line\nfeed", "old");
    dir.Write("sub/b c", "old");
    KilledRunIn(dir.Path(), {"line\nfeed", "sub/b c"});
    EXPECT_EQ(dir.Read(TUpdaterTransaction::JournalFileName()),
              "updater-journal 2\ndel line%0Afeed.~del\nnew line%0Afeed.~new\ndel sub/b%20c.~del\nnew sub/b%20c.~new\n");
    // The start-up's entry point settles it on its own.
    EXPECT_TRUE(TUpdaterTransaction::RecoverFolder(dir.Path()));
    EXPECT_EQ(SnapshotFolder(dir.Path()), (TFolderState{{"line\nfeed", Old}, {"line\nfeed.~new", New},
                                                        {"sub/b c", Old}, {"sub/b c.~new", New}}));
    EXPECT_TRUE(TUpdaterTransaction::RecoverFolder(dir.Path())) << "a folder without journal is settled";
}

TEST(TransactionJournal, AFolderCopiedWithItsJournalSettlesItselfAndNotTheOriginal)
{
    TempFolder original;
    original.Write("a", "old");
    KilledRunIn(original.Path(), {"a"});
    TempFolder copy;
    for (const QString& name : {QStringLiteral("a.~del"), QStringLiteral("a.~new"), TUpdaterTransaction::JournalFileName()})
        ASSERT_TRUE(QFile::copy(original.FilePath(name), copy.FilePath(name)));
    const TFolderState originalBefore = SnapshotFolder(original.Path());
    EXPECT_TRUE(TUpdaterTransaction::RecoverFolder(copy.Path()));
    EXPECT_EQ(SnapshotFolder(copy.Path()), (TFolderState{{"a", Old}, {"a.~new", New}}));
    EXPECT_EQ(SnapshotFolder(original.Path()), originalBefore);
}

// The fallback of the no-replace rename (a hard link, then the unlink of the old name) cut
// between its halves leaves one file under both names.
TEST(TransactionJournal, ARenameCutBetweenLinkAndUnlinkIsRecognised)
{
    auto link2 = [](const QString& AFrom, const QString& ATo) {
        return link(QFile::encodeName(AFrom).constData(), QFile::encodeName(ATo).constData());
    };
    // In the commit: the new version linked to the target's name, not yet unlinked.
    TempFolder commit;
    commit.Write("a.~del", "old");
    commit.Write("a.~new", "new");
    ASSERT_EQ(link2(commit.FilePath("a.~new"), commit.FilePath("a")), 0);
    commit.Write(TUpdaterTransaction::JournalFileName(), "updater-journal 2\ndel a.~del\nnew a.~new\ncommit\n");
    EXPECT_TRUE(TUpdaterTransaction::RecoverFolder(commit.Path()));
    EXPECT_EQ(SnapshotFolder(commit.Path()), (TFolderState{{"a", Old}, {"a.~new", New}}));
    // Moving the old version aside: the target linked to its ".~del" name.
    TempFolder aside;
    aside.Write("b", "old");
    ASSERT_EQ(link2(aside.FilePath("b"), aside.FilePath("b.~del")), 0);
    aside.Write(TUpdaterTransaction::JournalFileName(), "updater-journal 2\ndel b.~del\n");
    EXPECT_TRUE(TUpdaterTransaction::RecoverFolder(aside.Path()));
    EXPECT_EQ(SnapshotFolder(aside.Path()), (TFolderState{{"b", Old}}));
}

TEST(TransactionJournal, ALeftoverJournalNeverTakesTheLinesOfANewRun)
{
    TempFolder dir;
    const QByteArray unknown = "a journal of another kind\ncommit\nrenamed\n";
    dir.Write(TUpdaterTransaction::JournalFileName(), unknown);
    dir.Write("a", "old");
    try {
        TUpdaterTransaction::GlobalInitInstance(dir.Path());
        ADD_FAILURE() << "a transaction began over a journal it cannot settle";
    } catch (const ENError& E) {
        // Not "run again": no run could settle it. The message names it and what to do.
        EXPECT_EQ(E.Message(), TUpdaterTransaction::ForeignJournalMessage(dir.Path()));
    }
    EXPECT_FALSE(TUpdaterTransaction::HasInstance());
    EXPECT_EQ(dir.Read(TUpdaterTransaction::JournalFileName()), unknown);
    EXPECT_FALSE(TUpdaterTransaction::RecoverFolder(dir.Path()));
}

// A folder that refuses renames (as a locked file or a lost right would) during the rollback
// and then during the recovery: the journal stays until a run can settle every file.
TEST(TransactionJournal, FailedRenamesKeepTheJournalUntilALaterRunSettlesIt)
{
    TempFolder root;
    const QString program = root.FilePath("program");
    root.Write("program/a", "old");
    root.Write("program/b", "old");
    TUpdaterTransaction::GlobalInitInstance(program);
    for (const QString name : {"a", "b"}) {
        const QString path = program + '/' + name;
        TUpdaterTransaction::GlobalBeginChange(path + ".~del", actDelete);
        ASSERT_TRUE(FileOps::RenameNoReplace(path, path + ".~del"));
        TUpdaterTransaction::GlobalAddChange(path + ".~del", actDelete);
    }
    {
        TFileMode locked(program, 0555);
        RunBoundByPermissions([] { EXPECT_FALSE(TUpdaterTransaction::GlobalRollbackChanges()); });
        TUpdaterTransaction::GlobalFreeInstance();
        EXPECT_TRUE(root.Exists("program/" + TUpdaterTransaction::JournalFileName()));
        EXPECT_TRUE(root.Exists("program/a.~del"));
        RunBoundByPermissions([&] { EXPECT_FALSE(TUpdaterTransaction::RecoverFolder(program)); });
        RunBoundByPermissions([&] { EXPECT_THROW(TUpdaterTransaction::GlobalInitInstance(program), ENError); });
        EXPECT_TRUE(root.Exists("program/" + TUpdaterTransaction::JournalFileName()));
    }
    TUpdaterTransaction::GlobalInitInstance(program);
    TUpdaterTransaction::GlobalFreeInstance();
    EXPECT_EQ(SnapshotFolder(program), (TFolderState{{"a", Old}, {"b", Old}}));
}

// Another process in the middle of its update: its journal and its moved-aside file look like a
// killed run's, and only its lock on the folder tells them apart.
TEST(TransactionJournal, ALiveRunsJournalIsNeverSettledWhileItsOwnerHoldsTheFolder)
{
    TempFolder dir;
    const QByteArray journal = "updater-journal 2\ndel a.~del\n";
    dir.Write(TUpdaterTransaction::JournalFileName(), journal);
    dir.Write("a.~del", "old");
    dir.Write("a.~new", "new, half written");
    const QString lockPath = dir.FilePath(TUpdaterTransaction::LockFileName());
    // The other process's hold: an open of its own, which flock tells apart from ours.
    int other = open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(fchmod(other, 0644), 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    const TFolderState live = SnapshotFolder(dir.Path());

    EXPECT_FALSE(TUpdaterTransaction::RecoverFolder(dir.Path()));
    try {
        TUpdaterTransaction::GlobalInitInstance(dir.Path());
        ADD_FAILURE() << "a transaction began in a folder another process updates";
    } catch (const ENError& E) {
        EXPECT_EQ(E.Message(), TUpdaterTransaction::BusyMessage(dir.Path()));
    }
    EXPECT_FALSE(TUpdaterTransaction::HasInstance());
    EXPECT_EQ(SnapshotFolder(dir.Path()), live) << "nothing of the live run was touched";

    // Its owner gone (killed: the kernel lets the lock go, the file stays), the journal is a
    // killed run's and is settled.
    close(other);
    TUpdaterTransaction::GlobalInitInstance(dir.Path());
    EXPECT_TRUE(TUpdaterTransaction::RecoverFolder(dir.Path())) << "the transaction's own hold does not block it";
    TUpdaterTransaction::GlobalFreeInstance();
    EXPECT_EQ(SnapshotFolder(dir.Path()), (TFolderState{{"a", Old}, {"a.~new", {"new, half written", FileMode}}}));
}

TEST(TransactionJournal, NothingOutsideTheFolderIsJournalled)
{
    TempFolder root;
    root.Write("program/a", "old");
    root.Write("outside.~del", "old");
    TUpdaterTransaction::GlobalInitInstance(root.FilePath("program"));
    EXPECT_THROW(TUpdaterTransaction::GlobalBeginChange(root.FilePath("program/../outside.~del"), actDelete), ENError);
    EXPECT_THROW(TUpdaterTransaction::GlobalAddChange(root.FilePath("outside.~new"), actCopy), ENError);
    TUpdaterTransaction::GlobalFreeInstance();
}

// A link in the program folder is an entry of its own: its target is never changed.
TEST(TransactionLinks, ClearingReadOnlyLeavesALinksTargetAloneAndADanglingLinkIsDeleted)
{
    TempFolder root;
    const QString target = root.Write("elsewhere/lib.so", "not ours");
    SetMode(target, 0444);
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(root.FilePath("lib.so.~del")).constData()), 0);
    ASSERT_EQ(symlink("/nonexistent/x", QFile::encodeName(root.FilePath("x.~del")).constData()), 0);
    TUpdaterTransaction::ForceDeleteFile(root.FilePath("lib.so.~del"));
    TUpdaterTransaction::ForceDeleteFile(root.FilePath("x.~del"));
    EXPECT_FALSE(QFileInfo(root.FilePath("lib.so.~del")).isSymLink());
    EXPECT_FALSE(QFileInfo(root.FilePath("x.~del")).isSymLink());
    EXPECT_FALSE(QFileInfo(target).permissions().testFlag(QFile::WriteOwner));
}

} // namespace

namespace {

// A transaction with its journal in a folder of its own, and every flush it asks for.
class TransactionFlush : public testing::Test {
protected:
    void SetUp() override
    {
        FileOps::SetFlushObserverForTesting([this](const char* AKind, const QString& APath) { Flushed.emplace(AKind, APath); });
        TUpdaterTransaction::GlobalInitInstance(Dir.Path());
    }
    void TearDown() override
    {
        TUpdaterTransaction::GlobalFreeInstance();
        FileOps::SetFlushObserverForTesting({});
    }

    TempFolder Dir;
    std::set<std::pair<std::string, QString>> Flushed;
};

// The commit makes the new versions durable before they take their names, and the renames
// before the journal says so: by flushing the files and folders it touched, never the whole
// file system (which on a busy machine writes every other program's data as well).
TEST_F(TransactionFlush, CommitFlushesTheFilesAndFoldersItTouchedOnly)
{
    for (const char* name : {"a.bpl", "forms/b.bpl", "forms/gone.bpl"}) {
        const QString target = Dir.Write(name, "old");
        TUpdaterTransaction::GlobalBeginChange(target + ".~del", actDelete);
        ASSERT_TRUE(FileOps::RenameNoReplace(target, target + ".~del"));
        TUpdaterTransaction::GlobalAddChange(target + ".~del", actDelete);
    }
    for (const char* name : {"a.bpl", "forms/b.bpl", "new/c.bpl"})
        TUpdaterTransaction::GlobalAddChange(Dir.Write(QString::fromUtf8(name) + ".~new", "new"), actCopy);
    Flushed.clear();
    TUpdaterTransaction::GlobalCommitChanges();

    const std::set<std::pair<std::string, QString>> wanted {
        {"file", Dir.FilePath("a.bpl.~new")},
        {"file", Dir.FilePath("forms/b.bpl.~new")},
        {"file", Dir.FilePath("new/c.bpl.~new")},
        {"folder", Dir.Path()},
        {"folder", Dir.FilePath("forms")},
        {"folder", Dir.FilePath("new")},
    };
    EXPECT_EQ(Flushed, wanted);
    EXPECT_EQ(Dir.Read("forms/b.bpl"), "new");
    EXPECT_FALSE(Dir.Exists("forms/gone.bpl"));
}

// A new version keeps the mode of the file it replaces, which may deny its owner reading: it
// cannot be opened to be flushed, so its file system is flushed instead, and the commit goes on.
TEST_F(TransactionFlush, ANewVersionItsOwnerMayNotReadIsFlushedWithItsFileSystem)
{
    const QString prepared = Dir.Write("secret.key.~new", "new");
    SetMode(prepared, 0000);
    TUpdaterTransaction::GlobalAddChange(prepared, actCopy);
    RunBoundByPermissions([] { TUpdaterTransaction::GlobalCommitChanges(); });
    EXPECT_TRUE(Dir.Exists("secret.key"));
    EXPECT_TRUE(Flushed.count({"file system", Dir.Path() + u'/'}));
}

} // namespace
