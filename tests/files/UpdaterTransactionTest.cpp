#include "common/ENError.h"
#include "files/UpdaterTransaction.h"
#include "platform/Exceptions.h"

#include "support/FileAccess.h"
#include "support/FolderSnapshot.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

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

// The states a killed run can leave, settled by the next transaction in the folder.
struct TJournalCase {
    const char* Name;
    QByteArray Journal;
    TFolderState Before;
    TFolderState After;
};

class JournalRecovery : public testing::TestWithParam<TJournalCase> {};

TEST_P(JournalRecovery, SettlesTheFolderWhollyOldOrWhollyNew)
{
    TempFolder dir;
    const TJournalCase& row = GetParam();
    QByteArray journal = row.Journal;
    journal.replace("$", QFile::encodeName(dir.Path()));
    dir.Write(TUpdaterTransaction::JournalFileName(), journal);
    for (const auto& [name, state] : row.Before)
        dir.Write(name, state.Content);
    TUpdaterTransaction::GlobalInitInstance(dir.Path());
    TUpdaterTransaction::GlobalFreeInstance();
    EXPECT_EQ(SnapshotFolder(dir.Path()), row.After);
}

const TFileState Old{"old", FileMode};
const TFileState New{"new", FileMode};

INSTANTIATE_TEST_SUITE_P(
    States, JournalRecovery,
    testing::Values(
        TJournalCase{"MovedAsideBeforeCopy", "updater-journal 1\ndel $/a.~del\n", {{"a.~del", Old}}, {{"a", Old}}},
        TJournalCase{"AnnouncedButNotMoved", "updater-journal 1\ndel $/a.~del\n", {{"a", Old}}, {{"a", Old}}},
        TJournalCase{"CutShortLine", "updater-journal 1\ndel $/a.~del\ncomm", {{"a.~del", Old}, {"a.~new", New}},
                     {{"a", Old}, {"a.~new", New}}},
        TJournalCase{"HalfCommitted",
                     "updater-journal 1\ndel $/a.~del\nnew $/a.~new\ndel $/b.~del\nnew $/b.~new\ncommit\n",
                     {{"a", New}, {"a.~del", Old}, {"b.~del", Old}, {"b.~new", New}},
                     {{"a", Old}, {"a.~new", New}, {"b", Old}, {"b.~new", New}}},
        TJournalCase{"RenamedThenKilled",
                     "updater-journal 1\ndel $/a.~del\nnew $/a.~new\nnew $/c.~new\ncommit\nrenamed\n",
                     {{"a", New}, {"a.~del", Old}, {"c", New}},
                     {{"a", New}, {"c", New}}}),
    [](const testing::TestParamInfo<TJournalCase>& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
