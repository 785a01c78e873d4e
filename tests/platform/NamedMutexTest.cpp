/*
 * Checks how named objects map to lock files and how TNamedMutex uses them. NamedObjects::FileName
 * escapes a name into a file name that cannot collide with another. NamedObjects::Folder picks a
 * 0700 lock folder under XDG_RUNTIME_DIR, or under XDG_CACHE_HOME when the runtime folder is open
 * to others. It returns an empty path when the lock folder itself can be written by others.
 * TNamedMutex keeps one lock file per name in that folder: only one holder can acquire it, Exists
 * reports whether the lock is held, and a symbolic link in its place is not followed.
 */
#include "platform/NamedMutex.h"
#include "platform/NamedObjects.h"
#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Points the named-object folder at a private temporary folder for the length of a test.
class NamedObjectsFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // Whether each variable was set is recorded separately, because qgetenv gives an empty
        // array both for an unset variable and for an empty one.
        FSavedRuntime = qgetenv("XDG_RUNTIME_DIR");
        FSavedCache = qgetenv("XDG_CACHE_HOME");
        FHadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        FHadCache = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
        // Both variables point at private temporary folders, so each test starts with no lock
        // folder.
        qputenv("XDG_RUNTIME_DIR", FRuntime.Path().toLocal8Bit());
        qputenv("XDG_CACHE_HOME", FCache.Path().toLocal8Bit());
    }
    void TearDown() override
    {
        Restore("XDG_RUNTIME_DIR", FHadRuntime, FSavedRuntime);
        Restore("XDG_CACHE_HOME", FHadCache, FSavedCache);
    }
    static void Restore(const char* AName, bool AHad, const QByteArray& AValue)
    {
        // A variable that was unset before the test is unset again rather than set to empty.
        if (AHad)
            qputenv(AName, AValue);
        else
            qunsetenv(AName);
    }
    // Gives the permission bits, or -1 when the path cannot be stat'ed.
    static int Mode(const QString& APath)
    {
        struct stat st {};
        return stat(QFile::encodeName(APath).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }

    TempFolder FRuntime;
    TempFolder FCache;

private:
    QByteArray FSavedRuntime, FSavedCache;
    bool FHadRuntime = false, FHadCache = false;
};

struct FileNameCase {
    QString Name;
    QString Expected;
};

// Prints only the name, so a failing case shows which input it was.
void PrintTo(const FileNameCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name.toStdString();
}

class NamedObjectFileName : public testing::TestWithParam<FileNameCase> {};

TEST_P(NamedObjectFileName, EscapesWhatAFileNameCannotHold)
{
    EXPECT_EQ(NamedObjects::FileName(GetParam().Name), GetParam().Expected);
}

// Each escaped character becomes % and four hex digits of its UTF-16 unit, so a space becomes
// %0020. A literal '%' is escaped too, so "50%" cannot look like an escape. Only the leading dot
// of "../etc/passwd" is escaped, which is enough to keep the result from being "." or "..". An
// empty name becomes "%".
INSTANTIATE_TEST_SUITE_P(
    Names, NamedObjectFileName,
    testing::Values(FileNameCase{"Orvel Soft Mutex: updater", "Orvel%0020Soft%0020Mutex%003A%0020updater"},
                    FileNameCase{"ClientUpdater_a_b", "ClientUpdater_a_b"},
                    FileNameCase{"../etc/passwd", "%002E.%002Fetc%002Fpasswd"},
                    FileNameCase{"a\\b", "a%005Cb"},
                    FileNameCase{"50%", "50%0025"},
                    FileNameCase{QString::fromUtf8("Мьютекс"), "%041C%044C%044E%0442%0435%043A%0441"},
                    FileNameCase{"", "%"}));

// The 300-character names must come out at 200 characters or fewer and still differ from each
// other. A set as large as the list shows that no two names share a file.
TEST(NamedObjectFileNames, DifferentNamesNeverShareAFile)
{
    const QString longBase(300, QLatin1Char('x'));
    const QStringList names{"a",           "A",           "a/b",       "a_b",        "a%002Fb",
                            "a%2Fb",       "",            "%",         ".",          "%002E",
                            "a b",         "a\tb",        QString(QChar(0)), longBase + "1", longBase + "2",
                            longBase,      "a\\b",        "a:b"};
    QSet<QString> files;
    for (const QString& name : names) {
        QString file = NamedObjects::FileName(name);
        EXPECT_LE(file.size(), 200) << name.toStdString();
        EXPECT_FALSE(file.contains(QLatin1Char('/'))) << file.toStdString();
        EXPECT_FALSE(file == "." || file == "..") << file.toStdString();
        files.insert(file);
    }
    EXPECT_EQ(files.size(), names.size());
}

TEST_F(NamedObjectsFixture, FolderLivesInThePrivateRuntimeFolder)
{
    QString folder = NamedObjects::Folder();
    EXPECT_EQ(folder, FRuntime.FilePath("orvel-locks"));
    EXPECT_EQ(Mode(folder), 0700);
}

TEST_F(NamedObjectsFixture, RuntimeFolderOpenToOthersIsNotUsed)
{
    // Mode 0777 makes the runtime folder writable by others, so Folder must fall back to the cache
    // folder. It must also do so when XDG_RUNTIME_DIR is unset.
    ASSERT_EQ(chmod(QFile::encodeName(FRuntime.Path()).constData(), 0777), 0);
    QString folder = NamedObjects::Folder();
    EXPECT_EQ(folder, FCache.FilePath("orvel-locks"));
    EXPECT_EQ(Mode(folder), 0700);

    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(NamedObjects::Folder(), FCache.FilePath("orvel-locks"));
}

TEST_F(NamedObjectsFixture, FolderThatOthersCanWriteIsRefused)
{
    qunsetenv("XDG_RUNTIME_DIR");
    // Here the lock folder already exists and is writable by all, so Folder gives an empty path.
    // The mutex then can be neither acquired nor reported as existing.
    ASSERT_TRUE(QDir().mkpath(FCache.FilePath("orvel-locks")));
    ASSERT_EQ(chmod(QFile::encodeName(FCache.FilePath("orvel-locks")).constData(), 0777), 0);
    EXPECT_EQ(NamedObjects::Folder(), QString());

    TNamedMutex mutex("refused");
    EXPECT_FALSE(mutex.TryAcquire());
    EXPECT_FALSE(TNamedMutex::Exists("refused"));
}

TEST_F(NamedObjectsFixture, SecondHolderIsRefusedUntilTheFirstLetsGo)
{
    const QString name = "Orvel Soft Mutex: ClientUpdater_";
    TNamedMutex first(name);
    TNamedMutex second(name);
    ASSERT_TRUE(first.TryAcquire());
    EXPECT_TRUE(TNamedMutex::Exists(name));
    // A second object with the same name is refused while the first holds the lock, and asking
    // IsHeld on either object does not change who holds it.
    EXPECT_FALSE(second.TryAcquire());
    EXPECT_FALSE(second.IsHeld());
    // A test of the mutex must not disturb the holder.
    EXPECT_TRUE(first.IsHeld());

    first.Release();
    EXPECT_FALSE(TNamedMutex::Exists(name));
    EXPECT_TRUE(second.TryAcquire());
    EXPECT_TRUE(TNamedMutex::Exists(name));
}

TEST_F(NamedObjectsFixture, ExistsNeverCreatesTheLockFile)
{
    const QString name = "Orvel Soft Mutex: ClientUpdater_p";
    EXPECT_FALSE(TNamedMutex::Exists(name));
    // Exists must leave no file behind when the lock is free.
    EXPECT_FALSE(QFileInfo::exists(TNamedMutex::LockFilePath(name)));

    {
        TNamedMutex mutex(name);
        ASSERT_TRUE(mutex.TryAcquire());
        EXPECT_EQ(QFileInfo(TNamedMutex::LockFilePath(name)).path(), FRuntime.FilePath("orvel-locks"));
    }
    // The file stays behind, but nobody holds it.
    EXPECT_TRUE(QFileInfo::exists(TNamedMutex::LockFilePath(name)));
    // After the holder is destroyed the lock file still exists, but Exists reports the lock as
    // free.
    EXPECT_FALSE(TNamedMutex::Exists(name));
}

// "a/b", "a_b" and "a\\b" escape to different files, so all three can be held at once, and holding
// them does not make "a:b" exist.
TEST_F(NamedObjectsFixture, NamesDifferingOnlyInUnsafeCharactersAreDifferentMutexes)
{
    TNamedMutex slash("a/b");
    TNamedMutex underscore("a_b");
    TNamedMutex backslash("a\\b");
    EXPECT_TRUE(slash.TryAcquire());
    EXPECT_TRUE(underscore.TryAcquire());
    EXPECT_TRUE(backslash.TryAcquire());
    EXPECT_FALSE(TNamedMutex::Exists("a:b"));
}

TEST_F(NamedObjectsFixture, SymbolicLinkInPlaceOfTheLockFileIsNotFollowed)
{
    const QString name = "linked";
    ASSERT_FALSE(NamedObjects::Folder().isEmpty());
    TempFolder elsewhere;
    QString target = elsewhere.Write("victim", "keep");
    // The link sits where the lock file would go and points at a file in another folder.
    // TryAcquire must fail and leave that file's content unchanged.
    ASSERT_TRUE(QFile::link(target, TNamedMutex::LockFilePath(name)));
    TNamedMutex mutex(name);
    EXPECT_FALSE(mutex.TryAcquire());
    EXPECT_EQ(elsewhere.Read("victim"), QByteArray("keep"));
}

} // namespace
