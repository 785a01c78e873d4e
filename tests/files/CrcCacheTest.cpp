// File sums kept from one run to the next: a kept sum stands only for a file the file system
// shows unchanged and old enough, and a cache file that is another folder's, another
// version's, cut short, damaged or huge is ignored (costing time, never a wrong sum).

#include "common/FileUtils.h"
#include "files/CrcCache.h"
#include "files/FilesList.h"
#include "files/ParallelCRC.h"

#include "support/QtPrinters.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include <iostream>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

constexpr qint64 Hour = 3600LL * 1'000'000'000;

struct timespec ModificationTime(const QString& APath)
{
    struct stat st {};
    ::stat(QFile::encodeName(APath).constData(), &st);
    return st.st_mtim;
}

void SetModificationTime(const QString& APath, const struct timespec& ATime)
{
    const struct timespec times[2] = {ATime, ATime};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(APath).constData(), times, 0), 0);
}

class CrcCacheTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The files below look written an hour before any cache: only the margin test sees
        // them as the fresh files they are.
        TCrcCache::SetClockOffsetForTesting(Hour);
        FProgram.Write("MainController.exe", QByteArray(7000, 'x') + "client");
        FProgram.Write("core.bpl", "a package of the client");
        FProgram.Write("forms/main.bpl", QByteArray(30000, 'f'));
    }
    void TearDown() override { TCrcCache::SetClockOffsetForTesting(0); }

    // One run as the update makes it: the folder listed, kept sums taken, the others read, the
    // cache saved. Gives how many sums the cache gave and checks every sum against the file.
    int Run(const QString& AFolder)
    {
        TFilesList list;
        EXPECT_TRUE(list.BuildFileList({QStringLiteral("*\\*")}, AFolder)); // the root's files and one level below
        TCrcCache cache(AFolder, FCaches.Path());
        const int kept = cache.Apply(list);
        PrecomputeCRCs(list);
        for (int i = 0; i < list.Count(); ++i)
            EXPECT_EQ(list.GetData(i)->CRC32(), FileCRC32(list.GetData(i)->FullPath())) << list.Key(i).toStdString();
        cache.Save(list);
        return kept;
    }
    int Run() { return Run(FProgram.Path()); }
    QString CacheFile(const QString& AFolder) const { return TCrcCache(AFolder, FCaches.Path()).FileName(); }
    QString CacheFile() const { return CacheFile(FProgram.Path()); }

    TempFolder FProgram;
    TempFolder FCaches;
};

TEST_F(CrcCacheTest, UnchangedFolderIsSummedFromTheCache)
{
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(QFile::exists(CacheFile()));
    EXPECT_EQ(Run(), 3);
    // And again from the cache the second run saved.
    EXPECT_EQ(Run(), 3);
}

// A check of an unchanged folder runs before every start: it must not rewrite (and flush) the
// cache each time. The cache file is given a time of long ago: a save would give it today's.
TEST_F(CrcCacheTest, UnchangedFolderLeavesTheCacheFileAsItIs)
{
    const struct timespec longAgo {1600000000, 0};
    Run();
    EXPECT_EQ(Run(), 3);
    SetModificationTime(CacheFile(), longAgo);
    EXPECT_EQ(Run(), 3);
    EXPECT_EQ(ModificationTime(CacheFile()).tv_sec, longAgo.tv_sec);
    // A changed file is saved again, and what is saved is trusted by the next run.
    FProgram.Write("core.bpl", "a package of the client, grown");
    TCrcCache::SetClockOffsetForTesting(2 * Hour);
    EXPECT_EQ(Run(), 2);
    EXPECT_NE(ModificationTime(CacheFile()).tv_sec, longAgo.tv_sec);
    EXPECT_EQ(Run(), 3);
}

// The cache is read in the order it was written, which is the list's; a folder whose list has
// moved (a file added or removed before others, names that are no ASCII) still finds every
// kept sum by name, and a save then writes the list as it is now.
TEST_F(CrcCacheTest, FilesAddedOrRemovedAnywhereInTheListKeepTheOthersSums)
{
    const struct timespec longAgo {1600000000, 0};
    FProgram.Write(QStringLiteral("Отчёты/сводка.fr3"), "a report");
    FProgram.Write(QStringLiteral("ядро.bpl"), "a package named in Russian");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Run(), 5);
    const struct {
        const char* Change;
        std::function<void()> Apply;
        int Kept;
        int KeptAfter;
    } cases[] = {
        // "aaa.bpl" sorts first: every other file moves one place down.
        {"a file added at the top of the list", [&] { FProgram.Write("aaa.bpl", "new"); }, 5, 6},
        {"a file removed from the top of the list", [&] { ASSERT_TRUE(QFile::remove(FProgram.FilePath("aaa.bpl"))); },
            5, 5},
        {"a file removed from the middle of the list",
            [&] { ASSERT_TRUE(QFile::remove(FProgram.FilePath("forms/main.bpl"))); }, 4, 4},
        {"a file with a name in Russian added",
            [&] { FProgram.Write(QStringLiteral("Отчёты/итоги.fr3"), "another report"); }, 4, 5},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Change);
        test.Apply();
        SetModificationTime(CacheFile(), longAgo);
        // Run checks that every sum is the file's own.
        EXPECT_EQ(Run(), test.Kept);
        // The list changed: the cache now holds it.
        EXPECT_NE(ModificationTime(CacheFile()).tv_sec, longAgo.tv_sec);
        TCrcCache::SetClockOffsetForTesting(2 * Hour);
        EXPECT_EQ(Run(), test.KeptAfter);
        TCrcCache::SetClockOffsetForTesting(Hour);
    }
}

TEST_F(CrcCacheTest, AFileChangedInAnyWayTheFileSystemShowsIsReadAgain)
{
    const QString core = FProgram.FilePath("core.bpl");
    const struct {
        const char* Change;
        std::function<void()> Apply;
    } cases[] = {
        {"rewritten in place with the same size and modification time", [&] {
             const struct timespec before = ModificationTime(core);
             QFile file(core);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.write("A");
             file.close();
             SetModificationTime(core, before);
         }},
        {"grown", [&] { FProgram.Write("core.bpl", "a package of the client, grown"); }},
        {"replaced by another file of the same size and time", [&] {
             const struct timespec before = ModificationTime(core);
             const QString other = FProgram.Write("other.tmp", "B package of the client");
             SetModificationTime(other, before);
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(core).constData()), 0);
         }},
        {"given another modification time only", [&] { SetModificationTime(core, {1700000000, 0}); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Change);
        Run();
        test.Apply();
        // Run checks that every sum is the file's own.
        EXPECT_EQ(Run(), 2);
    }
}

TEST_F(CrcCacheTest, FilesWrittenWithinTheMarginOfTheCacheAreNotTrusted)
{
    // The files were just written: a write within the same clock tick of a coarse file system
    // would leave their times as they are, so nothing the cache says of them is trusted.
    TCrcCache::SetClockOffsetForTesting(0);
    Run();
    EXPECT_EQ(Run(), 0);
    // Once they are old enough, a run keeps their sums.
    TCrcCache::SetClockOffsetForTesting(Hour);
    Run();
    EXPECT_EQ(Run(), 3);
}

// A program that keeps the file mapped and writes through the mapping: only its first write to
// a clean page moves the file's change time, the next ones leave it until the kernel writes the
// page back. A run a few seconds after the first write must not leave a sum that the next run
// takes for the file's.
TEST_F(CrcCacheTest, FileWrittenThroughASharedMappingIsReadAgain)
{
    const qint64 sinceWrite = TCrcCache::MinimumMarginNanos + 1'000'000'000;
    if (TCrcCache::TrustMarginNanos() >= 0 && TCrcCache::TrustMarginNanos() <= sinceWrite)
        GTEST_SKIP() << "the kernel writes pages back within seconds here";
    const QString path = FProgram.FilePath("core.bpl");
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char* bytes = static_cast<char*>(mapped);
    struct stat before {};
    bytes[0] = 'A';
    ::fstat(fd, &before);
    // Seen from a clock a few seconds on: older than a clock tick, younger than a write-back.
    TCrcCache::SetClockOffsetForTesting(sinceWrite);
    Run();
    bytes[1] = 'B';
    struct stat after {};
    ::fstat(fd, &after);
    if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
        std::cout << "the page was written back between the writes: the change time moved\n";
    Run(); // every sum is checked against the file's content
    ::munmap(mapped, 4096);
    ::close(fd);
}

// On a file system whose pages are never written back (tmpfs), or whose change times the
// writer sets or another machine keeps (vfat, network shares), the cache vouches for nothing.
TEST_F(CrcCacheTest, FileSystemsWhoseChangeTimesCannotVouchAreAlwaysRead)
{
    EXPECT_TRUE(TCrcCache::TrustsFileSystemOf(FProgram.Path())) << "the test folder's own file system";
    QTemporaryDir shared(QStringLiteral("/dev/shm/crc-cache-XXXXXX"));
    struct statfs fs {};
    if (!shared.isValid() || ::statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    EXPECT_FALSE(TCrcCache::TrustsFileSystemOf(shared.path()));
    ASSERT_TRUE(QDir().mkpath(shared.path() + "/forms"));
    for (const char* name : {"MainController.exe", "core.bpl", "forms/main.bpl"})
        ASSERT_TRUE(QFile::copy(FProgram.FilePath(name), shared.path() + '/' + name));
    Run(shared.path());
    EXPECT_EQ(Run(shared.path()), 0);
    EXPECT_FALSE(QFile::exists(CacheFile(shared.path())));
}

TEST_F(CrcCacheTest, CacheOfAnotherFolderIsIgnoredEvenForTheVeryFiles)
{
    // The second folder holds the same inodes under the same names: only the folder differs.
    TempFolder second;
    for (const char* name : {"MainController.exe", "core.bpl"})
        ASSERT_EQ(::link(QFile::encodeName(FProgram.FilePath(name)).constData(),
                      QFile::encodeName(second.FilePath(name)).constData()),
            0);
    Run();
    ASSERT_TRUE(QFile::exists(CacheFile()));
    ASSERT_TRUE(QFile::copy(CacheFile(), CacheFile(second.Path())));
    EXPECT_EQ(Run(second.Path()), 0);
    EXPECT_EQ(Run(second.Path()), 2);
}

TEST_F(CrcCacheTest, CacheOfAnotherFormatVersionIsIgnored)
{
    Run();
    QFile file(CacheFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray data = file.readAll();
    file.close();
    // The version follows the eight bytes of the file's signature; the closing sum is made
    // right so that only the version tells.
    const quint32 version = TCrcCache::FormatVersion + 1;
    std::memcpy(data.data() + 8, &version, sizeof version);
    const quint32 sum = UpdateCRC32(0, data.constData(), size_t(data.size() - 4));
    std::memcpy(data.data() + data.size() - 4, &sum, sizeof sum);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
    file.close();
    EXPECT_EQ(Run(), 0);
}

TEST_F(CrcCacheTest, DamagedCutOrHugeCacheIsIgnoredAndReplaced)
{
    Run();
    QFile file(CacheFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    file.close();
    ASSERT_GT(good.size(), 100);

    std::vector<std::pair<std::string, QByteArray>> bad;
    bad.emplace_back("empty", QByteArray());
    bad.emplace_back("not a cache at all", QByteArray(4096, '\xA5'));
    for (qsizetype at : {qsizetype(0), qsizetype(9), good.size() / 2, good.size() - 5, good.size() - 1}) {
        QByteArray flipped = good;
        flipped[at] = char(flipped[at] ^ 0x10);
        bad.emplace_back("a byte changed at " + std::to_string(at), flipped);
    }
    // Cut inside the signature, the version, the folder, the count, an entry, the closing sum.
    for (qsizetype size : {qsizetype(0), qsizetype(5), qsizetype(10), qsizetype(14), qsizetype(30), good.size() / 2,
             good.size() - 30, good.size() - 4, good.size() - 1})
        bad.emplace_back("cut at " + std::to_string(size), good.left(size));
    for (const auto& [name, content] : bad) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        EXPECT_EQ(Run(), 0);
    }

    // Larger than any cache this program writes: not even read.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(good);
    ASSERT_TRUE(file.resize(TCrcCache::MaxFileSize + 1));
    file.close();
    EXPECT_EQ(Run(), 0);
    // Each of those runs wrote a sound cache in its place.
    EXPECT_EQ(Run(), 3);
}

TEST_F(CrcCacheTest, CacheThatCannotBeWrittenOrReadIsNoError)
{
    // A file where the cache's folder should be.
    TempFolder data;
    const QString blocked = data.Write("CrcCache", "in the way");
    TFilesList list;
    ASSERT_TRUE(list.BuildFileList({QStringLiteral("*")}, FProgram.Path()));
    TCrcCache cache(FProgram.Path(), blocked);
    EXPECT_EQ(cache.Apply(list), 0);
    EXPECT_NO_THROW(cache.Save(list));
    EXPECT_EQ(TCrcCache(FProgram.Path(), blocked).Apply(list), 0);
}

} // namespace
