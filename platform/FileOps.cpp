#include "platform/FileOps.h"

#include "platform/FileDescriptor.h"

#include "platform/Exceptions.h"
#include "platform/RegularFile.h"
#include "platform/SharedWork.h"
#include "platform/TerminationSignals.h"

#include <QFile>

#include <algorithm>
#include <vector>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace FileOps {
namespace {

QByteArray Native(const QString& APath)
{
    return QFile::encodeName(APath);
}

std::function<void(const char*, const QString&)>& FlushObserver()
{
    static std::function<void(const char*, const QString&)> observer;
    return observer;
}

void Observe(const char* AKind, const QString& APath)
{
    if (FlushObserver())
        FlushObserver()(AKind, APath);
}

std::function<void(const QString&, qint64)>& CopyPieceHook()
{
    static std::function<void(const QString&, qint64)> hook;
    return hook;
}

// Files flushed at once: the file system gathers them into common commits. One at a time,
// 20,000 small files took ten times a flush of the whole file system; 32 at once, three times.
constexpr int FlushThreads = 32;

[[noreturn]] void RaiseFileError(const QString& AWhat, const QString& APath, int AErrorCode)
{
    throw EOSError(AErrorCode, QStringLiteral("%1 \"%2\". %3").arg(AWhat, APath, SysErrorMessage(AErrorCode)));
}

// A large file from a slow share could outlast the end of the session by minutes: the copy goes
// in pieces and stops between them once the process is asked to end.
constexpr off_t CopyPiece = off_t(32) << 20;
// Pieces of a copy whose progress is shown: a share of a few MB per second moves the bar
// every second or so.
constexpr off_t ShownCopyPiece = off_t(4) << 20;

bool Stopping()
{
    if (!TerminationSignals::Requested())
        return false;
    errno = ECANCELED;
    return true;
}

bool CopyData(int AIn, int AOut, off_t ASize, TCopyProgress* AProgress, const QString& ATarget)
{
    off_t left = ASize;
    bool kernelCopy = true;
    const off_t piece = AProgress ? ShownCopyPiece : CopyPiece;
    qint64 copied = 0;
    const auto count = [&](ssize_t ABytes) {
        copied += ABytes;
        if (!AProgress)
            return;
        AProgress->Copied.store(copied, std::memory_order_relaxed);
        if (CopyPieceHook())
            CopyPieceHook()(ATarget, copied);
    };
    while (kernelCopy && left > 0) {
        if (Stopping())
            return false;
        ssize_t n = copy_file_range(AIn, nullptr, AOut, nullptr, static_cast<size_t>(std::min(left, piece)), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return false;
            kernelCopy = false;
            break;
        }
        if (n == 0)
            break; // the source shrank while being copied; the rest is read below
        left -= n;
        count(n);
    }
    if (kernelCopy && left == 0) {
        // Catch a source that grew meanwhile: copy whatever follows.
        char probe;
        if (pread(AIn, &probe, 1, ASize) <= 0)
            return true;
    }
    off_t done = ASize - left;
    if (lseek(AIn, done, SEEK_SET) < 0 || lseek(AOut, done, SEEK_SET) < 0)
        return false;
    static constexpr size_t BufferSize = 1 << 20;
    QByteArray buffer(BufferSize, Qt::Uninitialized);
    for (;;) {
        if (Stopping())
            return false;
        ssize_t n = read(AIn, buffer.data(), BufferSize);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        if (!WriteAll(AOut, buffer.constData(), static_cast<size_t>(n)))
            return false;
        count(n);
    }
}

} // namespace

bool RenameNoReplace(const QString& AFrom, const QString& ATo)
{
    QByteArray from = Native(AFrom);
    QByteArray to = Native(ATo);
    if (syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link fails when the name exists, just the same.
    if (link(from.constData(), to.constData()) != 0)
        return false;
    if (unlink(from.constData()) != 0) {
        int error = errno;
        unlink(to.constData());
        errno = error;
        return false;
    }
    return true;
}

bool ClearReadOnly(const QString& APath)
{
    QByteArray path = Native(APath);
    struct stat st;
    if (lstat(path.constData(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR))
        return true;
    return chmod(path.constData(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool SameFile(const QString& APath1, const QString& APath2)
{
    struct stat first;
    struct stat second;
    return lstat(Native(APath1).constData(), &first) == 0 && lstat(Native(APath2).constData(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool DeleteFile(const QString& APath)
{
    return unlink(Native(APath).constData()) == 0;
}

void CopyFile(const QString& ASource, const QString& ATarget, unsigned AMode, TCopyProgress* AProgress)
{
    // The source lies in a share others write: a fifo in its place must not hold the copy.
    int openError = 0;
    TFileDescriptor in(RegularFile::OpenForReading(ASource, openError));
    if (in.Get() < 0 && openError == RegularFile::NotRegular)
        throw EOSError(EINVAL, QStringLiteral("Cannot open file \"%1\". Not a regular file").arg(ASource));
    if (in.Get() < 0)
        RaiseFileError(QStringLiteral("Cannot open file"), ASource, openError);
    struct stat st;
    if (fstat(in.Get(), &st) != 0)
        RaiseFileError(QStringLiteral("Cannot open file"), ASource, errno);
    if (AProgress)
        AProgress->Size.store(st.st_size, std::memory_order_relaxed);

    QByteArray target = Native(ATarget);
    // A new file, never one left in place: whatever stands there (a link included) goes first.
    // Usually nothing does, so the removal is tried only when the creation finds something.
    const int createFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    TFileDescriptor out(open(target.constData(), createFlags, 0600));
    if (out.Get() < 0 && errno == EEXIST) {
        if (unlink(target.constData()) != 0 && errno != ENOENT)
            RaiseFileError(QStringLiteral("Cannot create file"), ATarget, errno);
        out = TFileDescriptor(open(target.constData(), createFlags, 0600));
    }
    if (out.Get() < 0)
        RaiseFileError(QStringLiteral("Cannot create file"), ATarget, errno);

    auto fail = [&](int AErrorCode) {
        out.Close();
        unlink(target.constData());
        RaiseFileError(QStringLiteral("Cannot write file"), ATarget, AErrorCode);
    };
    if (!CopyData(in.Get(), out.Get(), st.st_size, AProgress, ATarget))
        fail(errno);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    const mode_t mode = AMode != 0 ? static_cast<mode_t>(AMode) : st.st_mode & 07777;
    if (fchmod(out.Get(), mode) != 0 || futimens(out.Get(), times) != 0)
        fail(errno);
    // No write-back is started per file: on a virtual disk each start costs a notification of
    // the device, and the kernel's own write-back of many files at once, which the flush
    // before the swap triggers, needs far fewer.
    if (out.Close() != 0)
        fail(errno);
}

void FlushFileSystem(const QString& APath)
{
    Observe("file system", APath);
    TFileDescriptor fd(open(Native(APath).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0 || syncfs(fd.Get()) != 0)
        RaiseFileError(QStringLiteral("Cannot flush"), APath, errno);
}

void StartWriteBack(int AFd, qint64 AOffset, qint64 ALength)
{
    sync_file_range(AFd, AOffset, ALength, SYNC_FILE_RANGE_WRITE);
}

int OpenForAppend(const QString& APath)
{
    int fd = open(Native(APath).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        RaiseFileError(QStringLiteral("Cannot open file"), APath, errno);
    return fd;
}

int CreateForAppend(const QString& APath)
{
    int fd = open(Native(APath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        RaiseFileError(QStringLiteral("Cannot create file"), APath, errno);
    return fd;
}

void Append(int AFd, const QString& APath, const QByteArray& AData, bool ASync)
{
    if (!WriteAll(AFd, AData.constData(), static_cast<size_t>(AData.size())) || (ASync && fdatasync(AFd) != 0))
        RaiseFileError(QStringLiteral("Cannot write file"), APath, errno);
}

void AppendToFile(const QString& APath, const QByteArray& AData, bool ASync)
{
    TFileDescriptor fd(OpenForAppend(APath));
    Append(fd.Get(), APath, AData, ASync);
    if (fd.Close() != 0)
        RaiseFileError(QStringLiteral("Cannot write file"), APath, errno);
}

void SyncFolder(const QString& APath)
{
    Observe("folder", APath);
    TFileDescriptor fd(open(Native(APath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0 || fsync(fd.Get()) != 0)
        RaiseFileError(QStringLiteral("Cannot flush"), APath, errno);
}

void FlushFiles(const QStringList& APaths)
{
    for (const QString& path : APaths)
        Observe("file", path);
    // The error of each file, 0 when it was flushed; read once every thread has ended.
    std::vector<int> errors(static_cast<size_t>(APaths.size()), 0);
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        for (qsizetype i = next++; i < APaths.size(); i = next++) {
            TFileDescriptor fd(open(Native(APaths[i]).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (fd.Get() < 0 || fdatasync(fd.Get()) != 0)
                errors[static_cast<size_t>(i)] = errno;
        }
    };
    SharedWork::Run(static_cast<unsigned>(std::min<qsizetype>(FlushThreads, APaths.size())), work);
    bool unreadable = false;
    for (qsizetype i = 0; i < APaths.size(); ++i) {
        const int error = errors[static_cast<size_t>(i)];
        // A file its owner may not read (it keeps the mode of the file it replaces) cannot be
        // opened to be flushed: its file system is flushed instead, once for all of them.
        if ((error == EACCES || error == EPERM) && !unreadable) {
            unreadable = true;
            FlushFileSystem(APaths[i].left(APaths[i].lastIndexOf(u'/') + 1));
        } else if (error != 0 && error != EACCES && error != EPERM) {
            RaiseFileError(QStringLiteral("Cannot flush"), APaths[i], error);
        }
    }
}

void SetCopyPieceHookForTesting(std::function<void(const QString& ATarget, qint64 ACopied)> AHook)
{
    CopyPieceHook() = std::move(AHook);
}

void SetFlushObserverForTesting(std::function<void(const char* AKind, const QString& APath)> AObserver)
{
    FlushObserver() = std::move(AObserver);
}

} // namespace FileOps
