// The start-up's own pieces: the private copy of the client library.

#include "launch/StartUp.h"

#include "support/QtPrinters.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(StartUp, TheClientLibraryIsCopiedIntoANewPrivateFolderAndRemovedAfterwards)
{
    TempFolder program;
    program.Write("servintf.dll", "library bytes");
    QString first = CopyClientLibrary(program.Path());
    QString second = CopyClientLibrary(program.Path());
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(first.endsWith("/servintf.dll.!!!"));
    EXPECT_NE(QFileInfo(first).absolutePath(), QFileInfo(second).absolutePath()) << "never a predictable name";
    QFile copy(first);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "library bytes");
    struct stat folder {};
    ASSERT_EQ(stat(QFile::encodeName(QFileInfo(first).absolutePath()).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    RemoveClientLibraryCopy(first);
    RemoveClientLibraryCopy(second);
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(first).absolutePath()));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(second).absolutePath()));
}

// A temporary area where no private folder can be made: nothing there is named for loading,
// least of all a predictable path another user could have filled first.
TEST(StartUp, NoPrivateFolderNoCopyAndNoPathInTheTemporaryArea)
{
    TempFolder program;
    program.Write("servintf.dll", "library bytes");
    // No folder can be made there, not even by root.
    ScopedEnv tmp("TMPDIR", "/proc");
    ASSERT_EQ(QDir::tempPath(), "/proc");
    EXPECT_EQ(CopyClientLibrary(program.Path()), "");
}

TEST(StartUp, NoLibraryNoCopy)
{
    TempFolder program;
    EXPECT_EQ(CopyClientLibrary(program.Path()), "");
}

} // namespace
