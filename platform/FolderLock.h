#pragma once
// The lock that lets one process at a time work on a folder, whoever started it: flock on a
// lock file inside the folder. A named mutex covers one user's session only; two users (two
// runtime folders) sharing one program folder meet here. The kernel frees the lock when its
// holder dies, so a killed process never blocks the next one.
//
// Within one process every object for the same lock file shares one hold (flock would let a
// second open of the file wait for the first, and the process for itself): the start-up, the
// update transaction and the journal's recovery nest freely. The last release deletes the
// lock file while still holding it, and a lock taken on a file that is no longer under its
// name is let go and taken again, so no two processes ever hold two files of one name. A
// killed holder leaves the file behind: harmless, the next holder uses it and deletes it.
// The lock file is readable by every user (mode 0644), which is all flock needs: every user of
// the folder can wait on it. Something else left at its name (a fifo, a folder, a link) is
// removed when it is this user's own; another user's is reported (Blocker) for the
// administrator to remove.
// Main thread only.

#include <QString>

#include <optional>

#include <sys/types.h>

class TFolderLock {
public:
    enum class TState { Held, Busy, Failed };

    // The lock file AFileName inside AFolder; nothing is opened yet.
    TFolderLock(const QString& AFolder, const QString& AFileName);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

    // Takes the lock without waiting. Held: this process holds it now. Busy: another process
    // does. Failed: the lock file cannot be used (ErrorText says why). A folder this user
    // cannot write and that has no lock file yet counts as held: nobody could have taken it,
    // and nothing can be changed there either.
    TState TryAcquire();
    void Release();
    bool IsHeld() const { return FHeld; }
    QString ErrorText() const { return FError; }
    QString FilePath() const { return FPath; }

    // After Failed: what stands at the lock file's name when that is what cannot be used (a
    // fifo, a folder, a link, another user's file this user may not open); Present is false
    // when the failure was another. An object of this user's own is settled by TryAcquire
    // (removed, or its mode opened) and never reported here.
    struct TBlocker {
        bool Present = false;
        mode_t Mode = 0; // type and permission bits, the link itself for a link
        uid_t Owner = 0;
    };
    const TBlocker& Blocker() const { return FBlocker; }

private:
    // Empty when the file was deleted under the lock just taken: try again.
    std::optional<TState> TryOnce();

    // Removes this user's own leftover at the lock file's name that no lock can be taken on;
    // true when it did (the lock is then tried again), else FBlocker describes it.
    bool SettleBlocker();

    QString FPath;
    QString FError;
    TBlocker FBlocker;
    bool FHeld = false;
    bool FShared = false; // holds a share of the process-wide hold of (FDevice, FInode)
    dev_t FDevice = 0;
    ino_t FInode = 0;
};
