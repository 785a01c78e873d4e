#pragma once
// The file operations an update is made of, in the forms it needs on this system: a rename
// that never replaces, a copy that keeps what a file list compares (size, time, mode), and a
// flush that makes prepared files durable before they are swapped in.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace FileOps {

// What a copy has done so far, for another thread to read while it runs: the source's size
// once it is open (-1 before), and the bytes copied.
struct TCopyProgress {
    std::atomic<qint64> Size{-1};
    std::atomic<qint64> Copied{0};
};

// Renames AFrom to ATo; fails (errno EEXIST) when ATo exists, like the rename the update
// transaction was designed around. Sets errno and returns false on failure.
bool RenameNoReplace(const QString& AFrom, const QString& ATo);

// Gives the owner write access, the counterpart of clearing a read-only attribute. A symbolic
// link is left as it is (removing a link needs no right on it, and its target is not ours to
// change). False (errno set) when the mode cannot be changed.
bool ClearReadOnly(const QString& APath);

// True when both names are entries of one file (the same inode; links are not followed).
bool SameFile(const QString& APath1, const QString& APath2);

bool DeleteFile(const QString& APath);

// Copies ASource to ATarget, replacing ATarget (a link at ATarget is replaced, never followed).
// Only a regular file is copied: anything else at ASource fails the copy at once (EINVAL).
// The copy gets the source's mode and modification time; its data reaches the disk with the
// system's write-back or a FlushFileSystem. On failure the partial target is removed and
// EOSError is raised with the system's text. A termination request (TerminationSignals) stops
// it within a few dozen megabytes, as a failure (ECANCELED). AMode, when not 0, is the copy's
// mode instead of the source's (that of the file the copy will replace). AProgress, when given,
// is kept up to date every few megabytes.
void CopyFile(const QString& ASource, const QString& ATarget, unsigned AMode = 0, TCopyProgress* AProgress = nullptr);

// Writes every cached change of the file system that holds APath to disk. Raises EOSError.
void FlushFileSystem(const QString& APath);

// Starts writing ALength bytes of the file at AOffset to disk and returns without waiting for
// them: a FlushFileSystem later finds that part done. Makes no promise; a failure is left for
// that flush to report.
void StartWriteBack(int AFd, qint64 AOffset, qint64 ALength);

// Appends AData to a file (created when missing); with ASync the data reaches the disk before
// the call returns. Raises EOSError.
void AppendToFile(const QString& APath, const QByteArray& AData, bool ASync);

// The same in two halves, for a file that takes many appends: the descriptor (the caller
// closes it) and one append to it; APath only names the file in errors. Raise EOSError.
int OpenForAppend(const QString& APath);
// The same for a file that must not exist yet: raises EOSError (EEXIST) when it does.
int CreateForAppend(const QString& APath);
void Append(int AFd, const QString& APath, const QByteArray& AData, bool ASync);

// Makes a folder's entries (new names, removed names) durable. Raises EOSError.
void SyncFolder(const QString& APath);

// Makes the content of each file durable (a link is not followed): only these files, not every
// other program's writes on the same file system as FlushFileSystem. Several are flushed at
// once, so the file system can write them in common commits; a file that cannot be opened for
// want of rights has its file system flushed instead. Raises EOSError naming the first file in
// the list that failed.
void FlushFiles(const QStringList& APaths);

// Test-only: called on the copying thread after each piece of a copy that reports its progress,
// with the target and the bytes copied so far.
void SetCopyPieceHookForTesting(std::function<void(const QString& ATarget, qint64 ACopied)> AHook);

// Test-only: told of every flush before it is made: "file", "folder" or "file system", and
// the path.
void SetFlushObserverForTesting(std::function<void(const char* AKind, const QString& APath)> AObserver);

} // namespace FileOps
