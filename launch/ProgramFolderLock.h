#pragma once
// The program folder's lock, held by the updater from before the journal's recovery to the
// end of the process: one updater works on a program folder at a time, whichever user or
// session started it (the updater mutex only keeps one session's updaters apart). The lock
// file ("updater.~lock", beside the journal) stays in the folder; the engines never take it
// for a program file. Main thread only.

#include <QString>

// Takes the lock of AFolder. While another process holds it, the preparation window shows
// "Ожидание завершения другого обновления" and the lock is tried once a step (a second, up to
// 600 steps). True once held; false when the end of the session stops the wait. Raises
// ENError (logged) when the wait runs out (TUpdaterTransaction::BusyMessage) or the lock
// file cannot be used.
bool AcquireProgramFolderLock(const QString& AFolder);
void ReleaseProgramFolderLock();

void SetFolderLockWaitStepMsForTesting(int AMs);
