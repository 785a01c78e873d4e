/*
 * Tests RoamingAppDataFolder. It returns XDG_DATA_HOME when that is an absolute path and falls
 * back to .local/share under HOME when it is empty or relative. It creates the folder and raises
 * EOSError when creation fails. ScopedEnv sets a variable for one scope only.
 */
#include "platform/AppDataFolder.h"
#include "platform/Exceptions.h"
#include "support/QtPrinters.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(RoamingAppDataFolder, FollowsXdgDataHomeAndCreatesIt)
{
    TempFolder dir;
    ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(dir.FilePath("a/b/")));
    // The trailing slash of the variable is dropped from the result.
    EXPECT_EQ(RoamingAppDataFolder(), dir.FilePath("a/b"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.FilePath("a/b")).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The folder's permission bits are 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RoamingAppDataFolder, FallsBackToHomeForRelativeOrEmptyValues)
{
    TempFolder dir;
    ScopedEnv home("HOME", QFile::encodeName(dir.Path()));
    for (const char* value : {"", "relative/path"}) {
        ScopedEnv data("XDG_DATA_HOME", value);
        EXPECT_EQ(RoamingAppDataFolder(), dir.FilePath(".local/share")) << value;
    }
    // The fallback folder is created as well.
    EXPECT_TRUE(QFileInfo(dir.FilePath(".local/share")).isDir());
}

TEST(RoamingAppDataFolder, UncreatableFolderRaisesSystemError)
{
    TempFolder dir;
    // A regular file named "file" stands where a folder is needed, so "file/sub" cannot be
    // created.
    dir.Write("file", "x");
    ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(dir.FilePath("file/sub")));
    EXPECT_THROW(RoamingAppDataFolder(), EOSError);
}
