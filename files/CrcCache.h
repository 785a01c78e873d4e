#pragma once
// The CRC-32 sums of a program folder's files kept from one run to the next, so that telling
// the server what an unchanged folder holds reads no file content. The cache lives outside the
// folder, in the user's data folder ("<data>/<AppName>/CrcCache/"), one file per program
// folder, replaced whole on every save.
//
// A kept sum stands for a file only while the file system says the file is the very one that
// was read: same device, inode, size, and modification and change times to the nanosecond.
// Not every write moves the change time: a write() does, but through a shared writable mapping
// only the first write to a clean page does; later writes to that page leave the times as they
// are until the kernel has written the page back (and write-protected it again). Every page
// that is dirty at some moment was dirtied by a write that moved the change time, and the
// kernel writes a dirty page back within its write-back interval (vm.dirty_expire_centisecs
// plus vm.dirty_writeback_centisecs). So a sum is kept only for a file whose times lie more
// than TrustMarginNanos() (that interval, and at least the coarsest clock tick of a file
// system) before the moment its reading began: none of its pages could still be dirty then,
// and any later write moves its change time. With periodic write-back turned off nothing is
// kept.
//
// The rule needs a change time that only the kernel sets, on every write: the cache is used
// only on ext2/3/4, XFS, Btrfs and F2FS. On file systems where the change time is the writer's
// to set or is kept by another machine (vfat, exFAT, NFS, SMB, FUSE), and on tmpfs and
// overlays (pages never written back, or times of another layer), every file is read on
// every run.
//
// The cache file is outside input like any other (another program's version of it, another
// folder's, cut short, damaged, or of any size): it is bounded, checked whole, and ignored on
// any doubt. Ignoring it costs time, never a wrong sum.

#include <QByteArray>
#include <QString>

#include <ctime>
#include <vector>
#include <sys/types.h>

class TFilesList;

class TCrcCache {
public:
    // The coarsest time step of the file systems a program folder may sit on (FAT's two
    // seconds), with room for a clock tick.
    static constexpr qint64 MinimumMarginNanos = 2'000'000'000;
    // How old a file's times must be before the cache's time for its sum to be kept: the
    // kernel's write-back interval with room for one more write-back pass, at least
    // MinimumMarginNanos; -1 when periodic write-back is off (nothing is ever kept).
    static qint64 TrustMarginNanos();
    // Whether the file system that holds AFolder keeps change times the cache can rely on.
    static bool TrustsFileSystemOf(const QString& AFolder);
    // A cache file larger than this is not read (some hundred bytes a file are plenty).
    static constexpr qint64 MaxFileSize = 64 * 1024 * 1024;
    static constexpr quint32 MaxEntries = 1'000'000;
    // Raised when the layout changes, so another version's file is ignored.
    static constexpr quint32 FormatVersion = 1;

    // The cache of the program folder AFolder, kept in ACacheFolder (DefaultFolder() when empty).
    explicit TCrcCache(const QString& AFolder, const QString& ACacheFolder = QString());

    // "<data>/<AppName>/CrcCache"; empty when there is no data folder to put it in.
    static QString DefaultFolder();
    // The cache file's path (empty when there is no folder for it).
    const QString& FileName() const { return FFileName; }

    // Reads the cache file and sets the sum of every file of AList that it may vouch for; the
    // rest are left to be read. Also marks the moment after which sums are read (see Save).
    // Returns how many sums it set. Never throws: an unreadable cache sets none.
    int Apply(const TFilesList& AList);
    // Writes the sums of AList (read after Apply) that a later run may trust, unless the file
    // already holds exactly these. Failures are logged and otherwise ignored: the next run reads
    // the files again.
    void Save(const TFilesList& AList) const;

    // Only for tests: moves the clock the cache reads by ANanos, so files just written can
    // stand for files written long ago.
    static void SetClockOffsetForTesting(qint64 ANanos);

private:
    struct TEntry {
        // The key's UTF-8 bytes inside FLoaded.
        QByteArrayView Key;
        quint64 Device = 0;
        quint64 Inode = 0;
        qint64 Size = 0;
        qint64 WriteNanos = 0;
        qint64 ChangeNanos = 0;
        quint32 Crc = 0;
    };
    bool Load(std::vector<TEntry>& AEntries);
    QByteArray Serialize(const TFilesList& AList) const;
    bool Parse(const QByteArray& AData, std::vector<TEntry>& AEntries) const;

    QString FFolder;
    QString FFileName;
    // False on a file system the cache does not trust: nothing is applied or saved.
    bool FUsable = true;
    struct timespec FReadStart {};
    // The cache file as Apply found it: a save that would write the same bytes writes nothing.
    QByteArray FLoaded;
    // Apply found every file of the list, in its order, and nothing else: the file already holds
    // what Save would write.
    bool FHoldsTheList = false;
};
