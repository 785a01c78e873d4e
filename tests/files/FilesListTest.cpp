/*
 * Tests of the file list: how masks of backslash-separated parts lead a listing from a root folder
 * into its subfolders, how keys are formed, sorted without case and kept with duplicates, which
 * names are left out, which keys may become paths, and how file descriptions compare and carry
 * size, time and CRC. Each test builds files in a fresh temporary folder, calls BuildFileList and
 * checks the resulting keys through Keys. The static BuildFileList hands back a new list only when
 * something matched. CompareByCRC is one switch shared by every comparison, so FileInfoTest's
 * TearDown turns it off again before the next test.
 */
#include "common/ENError.h"
#include "files/FilesList.h"
#include "files/UpdaterTransaction.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"

#include "support/FileAccess.h"
#include "support/FolderSnapshot.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace {

// Copies the keys in list order, so one equality check covers both which names were listed and how
// they sort.
QStringList Keys(const TFilesList& AList)
{
    QStringList result;
    for (int i = 0; i < AList.Count(); ++i)
        result.append(AList.Key(i));
    return result;
}

class FilesListTest : public testing::Test {
protected:
    TempFolder FRoot;
};

TEST_F(FilesListTest, OnePartMaskListsOnlyTheRootAndNeverEntersAMatchingFolder)
{
    FRoot.Write("vcl.bpl", "1");
    FRoot.Write("old.bpl/inner.bpl", "2");
    FRoot.Write("sub/deep.bpl", "3");
    TFilesList list;
    // With one part only the root's files are candidates: the folder old.bpl matches *.BPL yet is
    // neither listed nor entered, and the capital mask still matches the small-letter name.
    EXPECT_TRUE(list.BuildFileList({"*.BPL"}, FRoot.Path()));
    EXPECT_EQ(Keys(list), QStringList{"vcl.bpl"});
}

TEST_F(FilesListTest, FolderPartsSelectSubFoldersAndFilesMatchAtEveryLevel)
{
    FRoot.Write("Reports/a.fr3", "a");
    FRoot.Write("REPORTS2/x.fr3", "skip");
    FRoot.Write("reports/Sub/b.FR3", "deeper part not in mask");
    FRoot.Write("Reports/B.FR3", "b");
    FRoot.Write("Reports/c.txt", "c");
    // Folder and file names match without regard to case; a file named like the folder part
    // is listed too.
    TFilesList list;
    // The first part picks the folder Reports but not REPORTS2, and a mask of two parts stops
    // there, so Sub/b.FR3 is left out; c.txt fails the file part, and keys keep the names as they
    // are on disk.
    EXPECT_TRUE(list.BuildFileList({"reports\\*.fr3"}, FRoot.Path()));
    EXPECT_EQ(Keys(list), (QStringList{"Reports\\a.fr3", "Reports\\B.FR3"}));

    TempFolder other;
    other.Write("Reports", "a file, not a folder");
    // Here Reports is a file, and a file matched by the folder part is listed under its own name.
    EXPECT_TRUE(list.BuildFileList({"Reports\\*.fr3"}, other.Path()));
    EXPECT_EQ(Keys(list), QStringList{"Reports"});
}

TEST_F(FilesListTest, DuplicatesStayAndKeysSortWithoutCase)
{
    FRoot.Write("b.ocx", "b");
    FRoot.Write("A.ocx", "a");
    FRoot.Write("c.OCX", "c");
    TFilesList list;
    // A.ocx matches both *.ocx and A.OCX and is listed twice; the empty mask adds nothing.
    EXPECT_TRUE(list.BuildFileList({"*.ocx", "", "A.OCX"}, FRoot.Path()));
    EXPECT_EQ(Keys(list), (QStringList{"A.ocx", "A.ocx", "b.ocx", "c.OCX"}));
    // The key is found without regard to case, at index 0, the first of the two equal keys; an
    // absent key gives -1.
    EXPECT_EQ(list.IndexOf("a.OCX"), 0);
    EXPECT_EQ(list.IndexOf("d.ocx"), -1);
    EXPECT_EQ(list.IndexOfData(list.GetData(2)), 2);
}

// The order is QString's ignoring case, also where ASCII punctuation lies between the capitals
// and the small letters and where letters beyond ASCII (the Kelvin sign folds to "k") meet.
TEST_F(FilesListTest, KeysSortAsQtComparesThemIgnoringCase)
{
    const QStringList names {"a_b.ocx", "aZb.ocx", "A[b.ocx", "ab.ocx", "AB.ocx", "a.ocx", QString::fromUtf8("Яблоко.ocx"),
        QString::fromUtf8("яма.ocx"), QString::fromUtf8("ÉTÉ.ocx"), QString::fromUtf8("été2.ocx"), "k1.ocx",
        QString::fromUtf8("\u212A2.ocx"), "K3.ocx", "z.ocx", QString::fromUtf8("ß.ocx"), "ss.ocx"};
    for (const QString& name : names)
        FRoot.Write(name, "x");
    TFilesList list;
    EXPECT_TRUE(list.BuildFileList({"*.ocx"}, FRoot.Path()));
    QStringList expected = names;
    // Expected order: ignoring case first, then the plain comparison breaks ties, so AB.ocx comes
    // before ab.ocx because 'A' (0x41) is below 'a' (0x61).
    std::stable_sort(expected.begin(), expected.end(), [](const QString& A, const QString& B) {
        const int order = A.compare(B, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : A < B;
    });
    EXPECT_EQ(Keys(list), expected);
}

TEST_F(FilesListTest, MissingRootGivesFalseAndNothingMatchedGivesFalse)
{
    std::unique_ptr<TFilesList> list;
    // A missing root gives false and leaves the pointer null.
    EXPECT_FALSE(TFilesList::BuildFileList({"*.ocx"}, FRoot.FilePath("missing"), list));
    EXPECT_EQ(list, nullptr);
    FRoot.Write("a.txt", "a");
    // Nothing matched also gives false, and no empty list is handed back.
    EXPECT_FALSE(TFilesList::BuildFileList({"*.ocx"}, FRoot.Path(), list));
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(TFilesList::BuildFileList({"*.txt"}, FRoot.Path(), list));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Count(), 1);
}

// What the transaction writes is never a program file, at any level and in any case (a share
// that ignores case takes "c.~NEW" for a new version); a name holding "\" is not listed either:
// as a key it would name another file ("Reports\a.fr3") or one outside the root ("..\x.ocx");
// nor one holding a control character, which would act on the terminal that shows it.
TEST_F(FilesListTest, TransactionFilesAndNamesWithABackslashAreNotListed)
{
    FRoot.Write(TUpdaterTransaction::JournalFileName(), "del x\n");
    FRoot.Write(TUpdaterTransaction::LockFileName(), "");
    FRoot.Write("a.txt", "a");
    FRoot.Write("a.txt.~new", "prepared");
    FRoot.Write("b.txt.~del", "moved aside");
    FRoot.Write("sub/c.txt.~new", "prepared");
    FRoot.Write("sub/c.txt", "c");
    FRoot.Write("..\\x.ocx", "a Linux name");
    FRoot.Write("Reports\\a.fr3", "a root file");
    FRoot.Write("Reports/a.fr3", "in the folder");
    FRoot.Write("odd\\folder/d.txt", "in a folder whose name holds a backslash");
    FRoot.Write("c.~NEW", "not the transaction's spelling");
    FRoot.Write("e.txt.~Del", "nor this");
    FRoot.Write("title\x1b]0;owned\x07.txt", "an escape sequence");
    FRoot.Write("sub/c1\xc2\x9b.txt", "a C1 control");
    // Two names that are no valid text and would both read as "bad\uFFFD.txt".
    for (const char* raw : {"bad\xff.txt", "bad\xfe.txt"}) {
        // Created from raw bytes with open, since both names would read as the same text through a
        // QString path; neither is listed.
        int fd = open((QFile::encodeName(FRoot.Path()) + '/' + raw).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    TFilesList list;
    // "*\\*" lists the root's files and those one level down.
    list.BuildFileList({"*\\*"}, FRoot.Path());
    EXPECT_EQ(Keys(list), (QStringList{"a.txt", "Reports\\a.fr3", "sub\\c.txt"}));
    // The entry at index 1 is the file inside the folder Reports, not the root file whose name
    // holds the backslash.
    EXPECT_EQ(list.GetData(1)->FullPath(), FRoot.FilePath("Reports/a.fr3"));
}

TEST_F(FilesListTest, KeysEqualIgnoringCaseAreFoundAsTwins)
{
    FRoot.Write("b.dll", "b");
    FRoot.Write("A.dll", "A");
    FRoot.Write("a.dll", "a");
    TFilesList list;
    QString first, second;
    // B.DLL and b.dll both match the same file b.dll, which gives two equal keys for one file, not
    // a pair.
    list.BuildFileList({"B.DLL", "b.dll"}, FRoot.Path());
    EXPECT_FALSE(list.FindCaseTwins(first, second)) << "one file listed twice is no pair";
    list.BuildFileList({"*.dll"}, FRoot.Path());
    // A.dll and a.dll are two files, reported in list order.
    ASSERT_TRUE(list.FindCaseTwins(first, second));
    EXPECT_EQ(first, "A.dll");
    EXPECT_EQ(second, "a.dll");
}

class FilesListKeys : public testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P(FilesListKeys, OnlyKeysThatStayInsideTheRootBecomePaths)
{
    const QString key = QString::fromUtf8(GetParam().first);
    EXPECT_EQ(TFilesList::IsSafeKey(key), GetParam().second);
    if (GetParam().second) {
        // A copy, because replace changes its string in place and the key is const.
        QString relative = key;
        EXPECT_EQ(TFilesList::KeyToPath("/opt/app", key), "/opt/app/" + relative.replace('\\', '/'));
    } else {
        EXPECT_THROW(TFilesList::KeyToPath("/opt/app", key), ENError);
    }
}

// "..a\\b.." is safe because no part is exactly ".."; an empty part ("a\\\\b", "a\\"), a leading
// separator, "." and a ".." that climbs out of the root are refused, with either slash.
INSTANTIATE_TEST_SUITE_P(Keys, FilesListKeys,
                         testing::Values(std::pair{"MainController.exe", true}, std::pair{"Reports\\a.fr3", true},
                                         std::pair{"..a\\b..", true}, std::pair{"..\\x.ocx", false},
                                         std::pair{"a\\..\\..\\x", false}, std::pair{"\\etc\\passwd", false},
                                         std::pair{"a\\\\b", false}, std::pair{"a\\", false}, std::pair{".", false},
                                         std::pair{"a/../../x", false}, std::pair{"/etc/passwd", false}));

TEST_F(FilesListTest, DescriptionsCarrySizeTimeAndFolder)
{
    QString path = FRoot.Write("sub/a.bin", QByteArray(1234, 'x'));
    struct timespec stamp {1700000000, 123456789};
    struct timespec times[2] = {stamp, stamp};
    // The time carries nanoseconds so that the millisecond rounding below is visible.
    utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);

    TFilesList list;
    // SUB matches the folder sub without regard to case.
    ASSERT_TRUE(list.BuildFileList({"SUB\\*.bin"}, FRoot.Path()));
    const TFileInfo* info = list.GetData(0);
    EXPECT_EQ(info->FileName(), "a.bin");
    // Path is the file's folder, FullPath that folder joined with the name.
    EXPECT_EQ(info->Path(), FRoot.FilePath("sub"));
    EXPECT_EQ(info->FullPath(), path);
    EXPECT_EQ(info->Size(), 1234);
    // Local time, to the millisecond.
    QDateTime expected = QDateTime::fromMSecsSinceEpoch(1700000000123LL);
    // 1700000000 s and 123456789 ns give 1700000000123 ms: the nanoseconds below the millisecond
    // are dropped.
    EXPECT_EQ(DateTime::ToQDateTime(info->FileTime()), expected);
}

class FilesListInvalidMask : public testing::TestWithParam<const char*> {};

TEST_P(FilesListInvalidMask, RaisesBeforeAnyFolderIsRead)
{
    TempFolder root;
    root.Write("a.ocx", "a");
    TFilesList list;
    // The list stays empty even though the first mask alone would match a.ocx.
    EXPECT_THROW(list.BuildFileList({"*.ocx", QString::fromUtf8(GetParam())}, root.Path()), EOSError);
    EXPECT_EQ(list.Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Masks, FilesListInvalidMask, testing::Values("\\a.ocx", "/a.ocx", "a\\:b\\c", "x|y"));

TEST(FilesListErrors, UnreadableSubFolderRaisesAndLeavesTheListEmpty)
{
    TempFolder root;
    root.Write("a.ocx", "a");
    root.Write("Reports/a.fr3", "a");
    // The folder's mode is set to 0, so it cannot be read.
    TFileMode locked(root.FilePath("Reports"), 0);
    TFilesList list;
    RunBoundByPermissions([&] {
        try {
            list.BuildFileList({"*.ocx", "Reports\\*.fr3"}, root.Path());
            ADD_FAILURE() << "no error";
        } catch (const EOSError& E) {
            // The error names the folder that could not be read.
            EXPECT_TRUE(E.Message().contains(root.FilePath("Reports"))) << E.Message().toStdString();
        }
    });
    // Files already matched in the root are not kept either.
    EXPECT_EQ(list.Count(), 0);
}

class FileInfoTest : public testing::Test {
protected:
    // The switch is global and the test below leaves it on.
    void TearDown() override { CompareByCRC = false; }
    TempFolder FRoot;
};

TEST_F(FileInfoTest, EmptyFilesWithDifferentTimesCompareEqual)
{
    QString a = FRoot.Write("a", "");
    QString b = FRoot.Write("b", "");
    SetModificationTime(a, 1000000000);
    SetModificationTime(b, 1200000000);
    // Empty files compare equal whatever their times; a missing file or an empty path gives false.
    EXPECT_TRUE(TFileInfo::CompareFilesEquals(a, b, false));
    EXPECT_FALSE(TFileInfo::CompareFilesEquals(a, FRoot.FilePath("missing"), false));
    EXPECT_FALSE(TFileInfo::CompareFilesEquals(QString(), b, false));
}

TEST_F(FileInfoTest, SizeAndTimeDecideUntilTheCrcSwitchIsOn)
{
    QString a = FRoot.Write("a", "same size 1");
    QString b = FRoot.Write("b", "same size 2");
    SetModificationTime(a, 1500000000);
    SetModificationTime(b, 1500000000);
    EXPECT_TRUE(TFileInfo::CompareFilesEquals(a, b, false));
    // Same size and time but different content: equal until true is passed and the CRCs are
    // compared.
    EXPECT_FALSE(TFileInfo::CompareFilesEquals(a, b, true));
    // The switch stays on for every later comparison.
    TFileInfo first(a);
    TFileInfo second(b);
    // Passing true above left the switch on, so Equals now compares CRCs as well.
    EXPECT_TRUE(CompareByCRC);
    EXPECT_FALSE(first.Equals(&second));
    // An entry equals itself, and nothing equals a null entry.
    EXPECT_TRUE(first.Equals(&first));
    EXPECT_FALSE(first.Equals(nullptr));
    SetModificationTime(b, 1500000001);
    EXPECT_FALSE(TFileInfo::CompareFilesEquals(a, b, false));
}

TEST_F(FileInfoTest, CrcIsComputedOnReadAndAMissingFileHasNone)
{
    QString path = FRoot.Write("check", "123456789");
    TFileInfo info(path);
    // This is the well-known check value of the standard CRC-32 for the ASCII digits 1 to 9.
    EXPECT_EQ(info.CRC32(), 0xCBF43926u);
    // Made from a name, a folder, size 9 and time 0 for a file that is not on disk: its CRC32 is
    // 0.
    TFileInfo vanished(QStringLiteral("gone"), FRoot.Path(), 9, 0);
    EXPECT_EQ(vanished.CRC32(), 0u);
    // Made from a path that does not exist: the name is empty and the size is 0.
    TFileInfo blank(FRoot.FilePath("missing"));
    EXPECT_TRUE(blank.FileName().isEmpty());
    EXPECT_EQ(blank.Size(), 0);
}

} // namespace
