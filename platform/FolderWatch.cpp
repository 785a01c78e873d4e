#include "platform/FolderWatch.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// Every change of a file's content or description, and of a folder's entries or itself.
// Reads and opens are no changes.
constexpr uint32_t ChangeEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE
    | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

// File systems whose every change passes through this kernel. Any other (a network or FUSE
// file system above all) may change without an event, so it is never trusted.
bool LocalFileSystem(const struct statfs& AInfo)
{
    switch (static_cast<unsigned long>(AInfo.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace

TFolderWatch::TFolderWatch()
    : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
}

TFolderWatch::~TFolderWatch()
{
    if (FFd >= 0)
        ::close(FFd);
}

bool TFolderWatch::Add(const std::string& APath)
{
    if (FFd < 0)
        return false;
    struct statfs info {};
    if (::statfs(APath.c_str(), &info) != 0 || !LocalFileSystem(info))
        return false;
    return ::inotify_add_watch(FFd, APath.c_str(), ChangeEvents | IN_ONLYDIR) >= 0;
}

bool TFolderWatch::Unchanged()
{
    if (FFd < 0)
        return false;
    if (FChanged)
        return false;
    // Any event at all, an overflow of the queue or a watch dropped by the kernel included,
    // means a change: what it was does not matter, the folders are read again.
    alignas(struct inotify_event) char events[4096];
    for (;;) {
        const ssize_t got = ::read(FFd, events, sizeof events);
        if (got > 0) {
            FChanged = true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != EAGAIN)
            FChanged = true; // a watch that cannot be read vouches for nothing
        break;
    }
    return !FChanged;
}
