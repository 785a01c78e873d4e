/*
 * Implements the named mutex as an exclusive flock on a lock file per name, the descriptor staying
 * in FHandle while the lock is held. TryAcquire opens or creates the file and retries briefly,
 * Release unlocks and closes it, and Exists probes with a non-blocking shared lock it lets go at
 * once.
 */
#include "platform/NamedMutex.h"

#include "platform/NamedObjects.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

namespace {

int OpenLockFile(const QString& APath, int AFlags)
{
    QByteArray path = QFile::encodeName(APath);
    int fd;
    do {
        // O_NOFOLLOW refuses a link at the lock file's name, and a file created here gets mode
        // 0600, readable by this user only.
        fd = ::open(path.constData(), AFlags | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void CloseHandle(int AHandle)
{
    // A close interrupted by a signal has still released the descriptor on Linux.
    ::close(AHandle);
}

} // namespace

TNamedMutex::TNamedMutex(const QString& AName)
    : FName(AName)
{
}

TNamedMutex::~TNamedMutex()
{
    Release();
}

QString TNamedMutex::LockFilePath(const QString& AName)
{
    return NamedObjects::PathFor(AName, QStringLiteral(".lock"));
}

bool TNamedMutex::TryAcquire()
{
    // A second call on a held object succeeds without opening the file again.
    if (FHandle >= 0)
        return true;
    QString path = LockFilePath(FName);
    if (path.isEmpty())
        return false;
    int fd = OpenLockFile(path, O_RDWR | O_CREAT);
    if (fd < 0)
        return false;
    // Exists() takes a shared lock for an instant; a few short retries keep such a test from
    // passing for a holder.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            FHandle = fd;
            return true;
        }
        // Any error other than contention or an interrupted call ends the attempts; five tries
        // with 2 ms pauses wait about 10 ms at most.
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        struct timespec pause {0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    CloseHandle(fd);
    return false;
}

void TNamedMutex::Release()
{
    if (FHandle < 0)
        return;
    flock(FHandle, LOCK_UN);
    CloseHandle(FHandle);
    FHandle = -1;
}

bool TNamedMutex::Exists(const QString& AName)
{
    QString path = LockFilePath(AName);
    if (path.isEmpty())
        return false;
    int fd = OpenLockFile(path, O_RDONLY);
    if (fd < 0)
        return false;
    // A granted shared lock means no exclusive holder; EWOULDBLOCK means one exists; any other
    // error counts as not held.
    bool held = false;
    if (flock(fd, LOCK_SH | LOCK_NB) == 0)
        flock(fd, LOCK_UN);
    else
        held = errno == EWOULDBLOCK;
    CloseHandle(fd);
    return held;
}
