#pragma once
// The mutex that lets only one updater run at a time, held from start until the process ends.

#include <QString>

// "Orvel Soft Mutex: updater".
QString UpdaterMutexName();

// Takes the updater mutex for this process. False when another updater holds it or the mutex
// cannot be made (both count as a running updater); nothing is kept then.
bool AcquireUpdaterMutex();

// Lets the mutex go (at process end; the system frees it anyway when the process dies).
void ReleaseUpdaterMutex();
