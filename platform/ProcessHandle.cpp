/*
 * Opens another process by its number and waits for its end, using a pidfd from pidfd_open, which
 * becomes readable once the process exits. Without a pidfd, Wait asks kill(pid, 0) every 20 ms
 * instead. A handle owns its descriptor and can only be moved; the moved-from handle keeps -1, so
 * only one of them closes the descriptor.
 */
#include "platform/ProcessHandle.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int OpenProcessFd(qint64 APid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(APid), 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// A process that exists but belongs to someone else still answers EPERM.
bool Alive(qint64 APid)
{
    return ::kill(static_cast<pid_t>(APid), 0) == 0 || errno == EPERM;
}

} // namespace

std::optional<TProcessHandle> TProcessHandle::Open(qint64 APid)
{
    // Zero and negative numbers would address process groups for kill, and no pid_t is larger than
    // 0x7FFFFFFF.
    if (APid <= 0 || APid > 0x7FFFFFFF)
        return std::nullopt;
    int fd = OpenProcessFd(APid);
    if (fd >= 0)
        return TProcessHandle(APid, fd);
    // Any other failure, such as ENOSYS or a full descriptor table, falls back to a handle without
    // a descriptor while the number still answers.
    if (errno == ESRCH || !Alive(APid))
        return std::nullopt;
    return TProcessHandle(APid, -1);
}

TProcessHandle::TProcessHandle(TProcessHandle&& AOther) noexcept
    : FPid(AOther.FPid), FFd(std::exchange(AOther.FFd, -1))
{
}

TProcessHandle& TProcessHandle::operator=(TProcessHandle&& AOther) noexcept
{
    if (this != &AOther) {
        if (FFd >= 0)
            ::close(FFd);
        FPid = AOther.FPid;
        FFd = std::exchange(AOther.FFd, -1);
    }
    return *this;
}

TProcessHandle::~TProcessHandle()
{
    if (FFd >= 0)
        ::close(FFd);
}

bool TProcessHandle::Wait(int ATimeoutMs)
{
    if (FFd >= 0) {
        pollfd item{FFd, POLLIN, 0};
        for (;;) {
            // poll returns 0 when the timeout passes, and EINTR starts the poll again.
            int ready = ::poll(&item, 1, ATimeoutMs);
            if (ready >= 0)
                return ready > 0;
            if (errno != EINTR)
                return false;
        }
    }
    // With a negative ATimeoutMs the deadline has already passed, so the process is checked once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
        if (!Alive(FPid))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
