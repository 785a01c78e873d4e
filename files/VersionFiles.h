#pragma once
// The names the update transaction gives a file's versions while an update runs: the prepared
// new version (target + ".~new"), the old version moved aside (target + ".~del"), and the
// journal in the program folder. Every part of the program that makes, reads or skips these
// names takes them from here.

#include <QString>

namespace VersionFiles {

inline const QString NewSuffix = QStringLiteral(".~new");
inline const QString OldSuffix = QStringLiteral(".~del");

inline QString NewVersionOf(const QString& ATarget) { return ATarget + NewSuffix; }
inline QString OldVersionOf(const QString& ATarget) { return ATarget + OldSuffix; }

// True when the name ends with one of the two suffixes in any case: the transaction writes
// them in lower case only, but a file system that ignores case (a mounted share) takes
// "a.~NEW" for "a.~new", so no such name is ever a program file.
bool IsVersionName(const QString& AName);

// The target of a version's name: the name without its suffix; a name without one is returned
// as it is.
QString TargetOf(const QString& AVersionName);

// The journal's file name in the folder it records.
inline const QString JournalFileName = QStringLiteral("updater.~journal");

// The lock file beside the journal (TFolderLock): whoever holds it is the one process working
// on the folder. It stays after the run and, like the journal, is no program file: neither
// engine lists, copies or deletes it.
inline const QString LockFileName = QStringLiteral("updater.~lock");

// The record of the signed release the folder holds (engine/SignedRelease.h), beside the lock:
// written by the update's commit like a program file, but never listed, copied or deleted as
// one.
inline const QString ReleaseRecordName = QStringLiteral("updater.~release");

// The journal's name in any case.
inline bool IsJournalName(const QString& AName)
{
    return AName.compare(JournalFileName, Qt::CaseInsensitive) == 0;
}

// The release record's name in any case.
inline bool IsReleaseRecordName(const QString& AName)
{
    return AName.compare(ReleaseRecordName, Qt::CaseInsensitive) == 0;
}

// The lock file's name in any case.
inline bool IsLockName(const QString& AName)
{
    return AName.compare(LockFileName, Qt::CaseInsensitive) == 0;
}

} // namespace VersionFiles
