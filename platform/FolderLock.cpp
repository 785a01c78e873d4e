#include "platform/FolderLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

struct THold {
    int Fd = -1;
    int Count = 0;
    QByteArray Path;
};

// Whether APath still names the file open as AFd's (dev, inode).
bool StillNamed(const QByteArray& APath, const struct stat& AOpen)
{
    struct stat now {};
    return lstat(APath.constData(), &now) == 0 && now.st_dev == AOpen.st_dev && now.st_ino == AOpen.st_ino;
}

// Never destroyed: a lock kept in a static object is let go at exit after this would be.
std::map<std::pair<dev_t, ino_t>, THold>& Holds()
{
    static auto* holds = new std::map<std::pair<dev_t, ino_t>, THold>;
    return *holds;
}

int Open(const QByteArray& APath, int AFlags)
{
    int fd;
    // No link is followed (another user could point it anywhere), and a fifo put in the
    // file's place does not block the open.
    do {
        fd = ::open(APath.constData(), AFlags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

QString Reason(int AError)
{
    return QString::fromLocal8Bit(std::strerror(AError));
}

} // namespace

TFolderLock::TFolderLock(const QString& AFolder, const QString& AFileName)
    : FPath(AFolder + QLatin1Char('/') + AFileName)
{
}

TFolderLock::~TFolderLock()
{
    Release();
}

TFolderLock::TState TFolderLock::TryAcquire()
{
    if (FHeld)
        return TState::Held;
    FError.clear();
    // A holder that deletes the file between our open and our lock makes us try again; a few
    // times at most, as each retry means another process just finished.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (const std::optional<TState> state = TryOnce())
            return *state;
    }
    return TState::Busy;
}

bool TFolderLock::SettleBlocker()
{
    const QByteArray path = QFile::encodeName(FPath);
    struct stat st {};
    if (lstat(path.constData(), &st) != 0)
        return errno == ENOENT; // gone meanwhile: try again
    if (st.st_uid == geteuid() && !S_ISREG(st.st_mode)) {
        // Nobody ever holds a lock on anything but a regular file: this user's own fifo, link
        // or empty folder is a leftover that can go.
        if ((S_ISDIR(st.st_mode) ? ::rmdir(path.constData()) : ::unlink(path.constData())) == 0 || errno == ENOENT)
            return true;
    }
    FBlocker = TBlocker{true, st.st_mode, st.st_uid};
    return false;
}

std::optional<TFolderLock::TState> TFolderLock::TryOnce()
{
    const QByteArray path = QFile::encodeName(FPath);
    FBlocker = TBlocker();
    int fd = Open(path, O_RDWR | O_CREAT);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        // Another user's lock file, or a folder this user may only read: reading is enough
        // for flock.
        fd = Open(path, O_RDONLY);
        if (fd < 0 && errno == ENOENT) {
            FHeld = true;
            return TState::Held;
        }
    }
    if (fd < 0) {
        const int error = errno;
        // A folder or a link in the lock file's place, or a file this user may not open.
        if ((error == EISDIR || error == ELOOP || error == EACCES || error == EPERM) && SettleBlocker())
            return std::nullopt;
        FError = Reason(error);
        return TState::Failed;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (SettleBlocker())
            return std::nullopt;
        FError = QStringLiteral("not a regular file");
        return TState::Failed;
    }
    // The creator's umask must not keep the other users of the folder from waiting on it.
    if (st.st_uid == geteuid() && (st.st_mode & 0777) != 0644)
        fchmod(fd, 0644);

    const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
    auto found = Holds().find(key);
    if (found != Holds().end()) {
        ::close(fd);
        ++found->second.Count;
    } else {
        int result;
        do {
            result = flock(fd, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return TState::Busy;
            FError = Reason(error);
            return TState::Failed;
        }
        if (!StillNamed(path, st)) {
            flock(fd, LOCK_UN);
            ::close(fd);
            return std::nullopt;
        }
        Holds()[key] = THold{fd, 1, path};
    }
    FDevice = key.first;
    FInode = key.second;
    FShared = true;
    FHeld = true;
    return TState::Held;
}

void TFolderLock::Release()
{
    if (FShared) {
        auto found = Holds().find({FDevice, FInode});
        if (found != Holds().end() && --found->second.Count == 0) {
            // Deleted while held, so nobody can take the file between its last use and its
            // deletion; a folder that does not allow it keeps the file.
            struct stat st {};
            if (fstat(found->second.Fd, &st) == 0 && StillNamed(found->second.Path, st))
                ::unlink(found->second.Path.constData());
            flock(found->second.Fd, LOCK_UN);
            ::close(found->second.Fd);
            Holds().erase(found);
        }
    }
    FShared = false;
    FHeld = false;
}
