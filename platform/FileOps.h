#pragma once
// The file operations an update is made of, in the forms it needs on this system: a rename
// that never replaces, a copy that keeps what a file list compares (size, time, mode), and a
// flush that makes prepared files durable before they are swapped in.

#include <QByteArray>
#include <QString>

namespace FileOps {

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
// mode instead of the source's (that of the file the copy will replace).
void CopyFile(const QString& ASource, const QString& ATarget, unsigned AMode = 0);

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

} // namespace FileOps
