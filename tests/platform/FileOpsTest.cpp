// The copy and rename an update is made of, on real files: what a copy keeps, what it replaces
// (never writing through a link), and what a failed copy leaves.

#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/TerminationSignals.h"

#include "support/FileSizeLimit.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct stat StatOf(const QString& APath)
{
    struct stat st {};
    EXPECT_EQ(lstat(APath.toLocal8Bit().constData(), &st), 0) << APath.toStdString();
    return st;
}

struct TTargetCase {
    const char* Name;
    // Puts something at the target's place before the copy; AOutside is a file beside the
    // folders that must keep its content.
    std::function<void(const TempFolder& AFolder, const QString& ATarget, const QString& AOutside)> Prepare;
};

class CopyFileTarget : public testing::TestWithParam<TTargetCase> {};

} // namespace

TEST_P(CopyFileTarget, GetsTheSourceBytesModeAndTimeAsANewFile)
{
    TempFolder folder;
    const QString source = folder.Write("share/tool.bin", QByteArray("new version\0\1\2", 14));
    ASSERT_EQ(chmod(source.toLocal8Bit().constData(), 0751), 0);
    const struct timespec times[2] = {{1600000000, 123456789}, {1500000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.toLocal8Bit().constData(), times, 0), 0);
    const QString target = folder.FilePath("program/tool.bin.~new");
    const QString outside = folder.Write("outside.bin", "must stay");
    folder.Write("program/keep.txt", "");
    GetParam().Prepare(folder, target, outside);

    FileOps::CopyFile(source, target);

    EXPECT_EQ(folder.Read("program/tool.bin.~new"), QByteArray("new version\0\1\2", 14));
    const struct stat st = StatOf(target);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    EXPECT_EQ(folder.Read("outside.bin"), "must stay");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyFileTarget,
    testing::Values(
        TTargetCase {"Missing", [](const TempFolder&, const QString&, const QString&) {}},
        TTargetCase {"LongerFileReadOnly",
                     [](const TempFolder& AFolder, const QString& ATarget, const QString&) {
                         AFolder.Write("program/tool.bin.~new", QByteArray(5000, 'x'));
                         chmod(ATarget.toLocal8Bit().constData(), 0400);
                     }},
        TTargetCase {"LinkToAFileOutside",
                     [](const TempFolder&, const QString& ATarget, const QString& AOutside) {
                         ASSERT_EQ(symlink(AOutside.toLocal8Bit().constData(), ATarget.toLocal8Bit().constData()), 0);
                     }},
        TTargetCase {"DanglingLink",
                     [](const TempFolder& AFolder, const QString& ATarget, const QString&) {
                         ASSERT_EQ(symlink(AFolder.FilePath("nowhere/file").toLocal8Bit().constData(),
                                           ATarget.toLocal8Bit().constData()),
                                   0);
                     }}),
    [](const testing::TestParamInfo<TTargetCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(CopyFile, MissingSourceRaisesAndCreatesNothing)
{
    TempFolder folder;
    folder.Write("program/keep.txt", "");
    EXPECT_THROW(FileOps::CopyFile(folder.FilePath("share/none.bin"), folder.FilePath("program/none.bin.~new")),
                 EOSError);
    EXPECT_FALSE(folder.Exists("program/none.bin.~new"));
}

// A disk that fills up in the middle of a copy (here: the file size limit) leaves no partial file.
TEST(CopyFile, FailedWriteRemovesThePartialCopy)
{
    TempFolder folder;
    const QString source = folder.Write("share/big.bin", QByteArray(3 << 20, 'b'));
    const QString target = folder.FilePath("program/big.bin.~new");
    folder.Write("program/keep.txt", "");
    QString className;
    try {
        FileSizeLimit limit(1 << 20);
        FileOps::CopyFile(source, target);
    } catch (const Exception& E) {
        className = E.ClassName();
    }
    EXPECT_EQ(className, "EOSError");
    EXPECT_FALSE(folder.Exists("program/big.bin.~new"));
}

// The session ends while a large file is copied from a slow share: the copy stops rather than
// keep the process (and the end of the session) waiting, and leaves nothing behind.
TEST(CopyFile, TerminationRequestStopsItAndRemovesThePartialCopy)
{
    TempFolder folder;
    const QString source = folder.Write("share/big.bin", QByteArray(3 << 20, 'b'));
    const QString target = folder.FilePath("program/big.bin.~new");
    folder.Write("program/keep.txt", "");
    TerminationSignals::RequestForTesting();
    int error = 0;
    try {
        FileOps::CopyFile(source, target);
    } catch (const EOSError& E) {
        error = E.ErrorCode();
    }
    TerminationSignals::ClearRequestForTesting();
    EXPECT_EQ(error, ECANCELED);
    EXPECT_FALSE(folder.Exists("program/big.bin.~new"));
    FileOps::CopyFile(source, target);
    EXPECT_EQ(folder.Read("program/big.bin.~new"), QByteArray(3 << 20, 'b'));
}

TEST(RenameNoReplace, NeverReplacesAnExistingName)
{
    TempFolder folder;
    const QString from = folder.Write("a.bin", "new");
    const QString to = folder.Write("b.bin", "old");
    errno = 0;
    EXPECT_FALSE(FileOps::RenameNoReplace(from, to));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(folder.Read("a.bin"), "new");
    EXPECT_EQ(folder.Read("b.bin"), "old");

    EXPECT_TRUE(FileOps::RenameNoReplace(from, folder.FilePath("c.bin")));
    EXPECT_FALSE(folder.Exists("a.bin"));
    EXPECT_EQ(folder.Read("c.bin"), "new");
}
