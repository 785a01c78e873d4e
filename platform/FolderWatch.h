#pragma once
// Tells whether anything in a set of folders may have changed since they were put under
// watch: a file written, truncated, renamed, created or deleted, its mode, owner or times set,
// a folder moved or removed. Only what this machine's kernel does to the folders is seen: a
// file system whose content another machine changes (NFS, CIFS, FUSE) is never taken as
// watchable (Add refuses it), nor is a write through a shared memory mapping reported.
// Not thread-safe: one owner calls it at a time.

#include <string>

class TFolderWatch {
public:
    TFolderWatch();
    ~TFolderWatch();
    TFolderWatch(const TFolderWatch&) = delete;
    TFolderWatch& operator=(const TFolderWatch&) = delete;

    // Watches the folder APath (the folder itself and its entries, not its sub-folders); call
    // it before the folder is read, so a change during the reading is seen too. False when it
    // cannot be watched (no watches left, a file system of another machine, no such folder):
    // the caller must then not trust Unchanged for it.
    bool Add(const std::string& APath);
    // True while no change has been reported since the first Add. Once false, always false.
    bool Unchanged();

private:
    int FFd = -1;
    bool FChanged = false;
};
