/*
 * Serves opened published files from a list of recent ones. Open first tries a kept entry, which
 * must still lead to the same device and inode. Failing that, it resolves the name through the
 * tree, opens the file, checks by fstat that the opened inode is the one resolved, and keeps the
 * result. The list holds the most recently used first and at most FCapacity entries, under FLock.
 * stat and open run outside the lock.
 */
#include "tools/appserver/OpenFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A negative FFd stands for no descriptor, and nothing is closed then.
TOpenFiles::TDescriptor::~TDescriptor()
{
    if (FFd >= 0)
        ::close(FFd);
}

TOpenFiles::TOpenFiles(const TPublishedTree& ATree, size_t ACapacity)
    : FTree(ATree), FCapacity(ACapacity)
{
}

// A linear search by name. The entry found moves to the front, and its file and descriptor are
// copied under the lock, so the stat below runs without the lock held. A mismatch returns false
// and leaves the entry kept; Open then resolves anew and Keep replaces it.
bool TOpenFiles::TakeKept(const QString& AWireName, TOpened& AOpened)
{
    dev_t device = 0;
    {
        std::lock_guard<std::mutex> lock(FLock);
        auto it = FEntries.begin();
        while (it != FEntries.end() && it->WireName != AWireName)
            ++it;
        if (it == FEntries.end())
            return false;
        // splice moves the node without invalidating it, so it is still valid below.
        FEntries.splice(FEntries.begin(), FEntries, it);
        AOpened.File = it->File;
        AOpened.Fd = it->Fd;
        device = it->Device;
    }
    // One look-up of the path the name was resolved to: the same device and inode prove it
    // still leads to the file checked and opened then, wherever its folders now point.
    struct stat st {};
    if (::stat(AOpened.File.Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != device
        || quint64(st.st_ino) != AOpened.File.Inode)
        return false;
    AOpened.File.Size = st.st_size;
    AOpened.File.ModTime = st.st_mtim;
    AOpened.File.ChangeTime = st.st_ctim;
    return true;
}

// Any older entry for the same name is replaced. The entry dropped off the back closes its
// descriptor only when no TOpened still shares it.
void TOpenFiles::Keep(TEntry AEntry)
{
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
        if (it->WireName == AEntry.WireName) {
            FEntries.erase(it);
            break;
        }
    }
    FEntries.push_front(std::move(AEntry));
    if (FEntries.size() > FCapacity)
        FEntries.pop_back();
}

TOpenFiles::TOpened TOpenFiles::Open(const QString& AWireName)
{
    TOpened opened;
    if (TakeKept(AWireName, opened))
        return opened;
    // Resolve raises the tree's fault for a name it does not serve.
    opened.File = FTree.Resolve(AWireName);
    // TakeKept may have set Fd before its stat check failed; it is cleared so that a failed open
    // below returns no descriptor.
    opened.Fd.reset();
    const int fd = ::open(opened.File.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return opened;
    // Owned from here on, so the early return below closes the descriptor.
    auto descriptor = std::make_shared<const TDescriptor>(fd);
    struct stat st {};
    // Replaced between the resolution and the open: what was opened was never checked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || quint64(st.st_ino) != opened.File.Inode)
        return opened;
    opened.Fd = descriptor;
    opened.File.Size = st.st_size;
    opened.File.ModTime = st.st_mtim;
    opened.File.ChangeTime = st.st_ctim;
    // The device is taken from fstat, so later TakeKept checks compare against the file that was
    // actually opened.
    Keep(TEntry {AWireName, opened.File, st.st_dev, descriptor});
    return opened;
}
