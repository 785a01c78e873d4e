/*
 * Keeps at most one named mutex for the process in a function-local holder. Acquiring again once
 * it is held returns true at once, and releasing destroys the held object.
 */
#include "launch/UpdaterMutex.h"

#include "platform/NamedMutex.h"

#include <memory>

namespace {

std::unique_ptr<TNamedMutex>& Held()
{
    static std::unique_ptr<TNamedMutex> mutex;
    return mutex;
}

} // namespace

QString UpdaterMutexName()
{
    return QStringLiteral("Orvel Soft Mutex: updater");
}

bool AcquireUpdaterMutex()
{
    if (Held())
        return true;
    auto mutex = std::make_unique<TNamedMutex>(UpdaterMutexName());
    if (!mutex->TryAcquire())
        return false;
    Held() = std::move(mutex);
    return true;
}

void ReleaseUpdaterMutex()
{
    Held().reset();
}
