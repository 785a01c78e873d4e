/*
 * Checks TSaveFile, which writes to a temporary file beside the target and puts it in place only
 * on Commit. The tests cover the mode a new or replaced file ends up with, what happens to the
 * temporary file when no commit comes, and the error raised when the folder refuses new files.
 */
#include "platform/Exceptions.h"
#include "platform/SaveFile.h"

#include "support/FileAccess.h"
#include "support/FolderSnapshot.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

unsigned ModeOf(const QString& APath)
{
    struct stat st {};
    // If stat fails, the zeroed struct makes the result 0.
    stat(QFile::encodeName(APath).constData(), &st);
    return st.st_mode & 07777;
}

QStringList Temporaries(const TempFolder& AFolder)
{
    // Temporary files match "*.tmp-*"; QDir::Hidden also lists them when their names start with a
    // dot.
    return QDir(AFolder.Path()).entryList({"*.tmp-*"}, QDir::Files | QDir::Hidden);
}

// The umask of the test process for one test; the class under test never touches it.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t AMask) : FOld(umask(AMask)) {}
    ~ScopedUmask() { umask(FOld); }

private:
    mode_t FOld;
};

// With umask 027 a new file comes out 0640, which 0666 gives after the kernel masks it. A replaced
// file keeps its 0604 mode instead. Setting umask again returns the old mask, which must still be
// 027.
TEST(SaveFile, ANewFileGetsTheUmaskAppliedByTheKernelAndAReplacedOneKeepsItsMode)
{
    TempFolder dir;
    ScopedUmask mask(027);
    {
        TSaveFile file(dir.FilePath("new.ini"));
        file.Write("first");
        file.Commit();
    }
    EXPECT_EQ(dir.Read("new.ini"), "first");
    EXPECT_EQ(ModeOf(dir.FilePath("new.ini")), 0640u);

    SetMode(dir.FilePath("new.ini"), 0604);
    {
        TSaveFile file(dir.FilePath("new.ini"));
        file.Write("sec");
        file.Write("ond");
        file.Commit();
    }
    EXPECT_EQ(dir.Read("new.ini"), "second");
    EXPECT_EQ(ModeOf(dir.FilePath("new.ini")), 0604u);
    EXPECT_TRUE(Temporaries(dir).isEmpty());
    EXPECT_EQ(umask(027), 027u) << "the process's umask was changed";
}

// Destroying the object without Commit leaves the old content and deletes the one temporary file.
TEST(SaveFile, AnUncommittedFileLeavesTheTargetAndNoTemporary)
{
    TempFolder dir;
    dir.Write("keep.ini", "old");
    {
        TSaveFile file(dir.FilePath("keep.ini"));
        file.Write("half");
        EXPECT_EQ(Temporaries(dir).size(), 1);
    }
    EXPECT_EQ(dir.Read("keep.ini"), "old");
    EXPECT_TRUE(Temporaries(dir).isEmpty());
}

TEST(SaveFile, AFolderThatRefusesNewFilesRaisesNamingTheTarget)
{
    TempFolder dir;
    dir.Write("keep.ini", "old");
    // Mode 0555 stops the folder from taking the temporary file, so the constructor itself must
    // raise. The message must name the target rather than the temporary file.
    TFileMode locked(dir.Path(), 0555);
    RunBoundByPermissions([&] {
        try {
            TSaveFile file(dir.FilePath("keep.ini"));
            ADD_FAILURE() << "no error";
        } catch (const EFCreateError& E) {
            EXPECT_TRUE(E.Message().contains(dir.FilePath("keep.ini"))) << E.Message().toStdString();
        }
    });
    EXPECT_EQ(dir.Read("keep.ini"), "old");
}

} // namespace
