/*
 * Makes the file system refuse operations even to root. A worker thread drops the capabilities
 * that bypass permission checks before it runs the test's work, and any exception from that work
 * crosses back to the caller through an exception_ptr. Two scoped types set the immutable
 * attribute or a chmod mode on a file and undo the change in their destructors.
 */
#include "support/FileAccess.h"

#include <QFile>

#include <exception>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

void DropPermissionOverrides()
{
    // A process that is not root is already bound by permissions, so there is nothing to drop.
    if (geteuid() != 0)
        return;
    // Version 3 of the capability interface uses two 32-bit data words, and pid 0 selects the
    // calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        // Each capability number picks word cap/32 and bit cap%32. Only the effective set is
        // cleared.
        data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    syscall(SYS_capset, &header, data);
}

bool SetImmutable(const QString& APath, bool AOn)
{
    int fd = open(QFile::encodeName(APath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The current flags are read first so that only the immutable bit changes and the file's other
    // attributes stay.
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = AOn ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
}

} // namespace

void RunBoundByPermissions(const std::function<void()>& AWork)
{
    std::exception_ptr error;
    // A separate thread is needed because capset changes only the calling thread. The join comes
    // before the rethrow, so AWork has finished whether it succeeded or threw.
    std::thread worker([&] {
        DropPermissionOverrides();
        try {
            AWork();
        } catch (...) {
            error = std::current_exception();
        }
    });
    worker.join();
    if (error)
        std::rethrow_exception(error);
}

// FActive records whether setting the flag succeeded, so the destructor clears it only in that
// case.
TImmutableFile::TImmutableFile(const QString& APath)
    : FPath(APath), FActive(SetImmutable(APath, true))
{
}

TImmutableFile::~TImmutableFile()
{
    if (FActive)
        SetImmutable(FPath, false);
}

TFileMode::TFileMode(const QString& APath, unsigned AMode)
    : FPath(APath)
{
    // Only the permission bits (07777) are kept, so that the destructor's chmod can put them back.
    struct stat st;
    if (stat(QFile::encodeName(APath).constData(), &st) == 0)
        FOldMode = st.st_mode & 07777;
    chmod(QFile::encodeName(APath).constData(), AMode);
}

TFileMode::~TFileMode()
{
    chmod(QFile::encodeName(FPath).constData(), FOldMode);
}
