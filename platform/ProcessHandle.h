#pragma once
// Another process, opened for waiting on its end. Over a process file descriptor where the
// kernel has them (no race with a reused process number once opened); otherwise by asking
// whether the number is still alive.

#include <QtGlobal>

#include <optional>

class TProcessHandle {
public:
    // Empty when no process with that number runs (or it cannot be waited for).
    static std::optional<TProcessHandle> Open(qint64 APid);

    TProcessHandle(TProcessHandle&& AOther) noexcept;
    TProcessHandle& operator=(TProcessHandle&& AOther) noexcept;
    TProcessHandle(const TProcessHandle&) = delete;
    TProcessHandle& operator=(const TProcessHandle&) = delete;
    ~TProcessHandle();

    // Waits up to ATimeoutMs for the process to end; true once it has ended.
    bool Wait(int ATimeoutMs);

private:
    TProcessHandle(qint64 APid, int AFd) : FPid(APid), FFd(AFd) {}

    qint64 FPid;
    int FFd; // -1 without a process file descriptor
};
