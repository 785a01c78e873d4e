#pragma once
// Ends the requests in flight of an HTTP library whose blocking calls cannot look at the
// termination request themselves: while a watch lives, a thread of its own checks
// TerminationSignals::Requested every TransportLimits::TerminationCheckMs and, once it is set,
// or the cancel flag of the thread that made the watch (TransportLimits::TCancelScope) is,
// shuts the watched socket down, so the library's read or connect fails at once.
//
// The watch keeps its own duplicate of the socket until it ends: the library may close its
// descriptor at any time, and a number the system reuses for another file must never be shut.
//
// Threads: Attach belongs to the request's thread; Cut may be read from any thread.

#include <atomic>

class TTerminationWatch {
public:
    TTerminationWatch();
    ~TTerminationWatch();
    TTerminationWatch(const TTerminationWatch&) = delete;
    TTerminationWatch& operator=(const TTerminationWatch&) = delete;

    // The request's socket, as the library opens it (a later one replaces an earlier one). One
    // opened after the request to end is shut at once.
    void Attach(int ASocket);
    // True when the request was cut because the program is ending.
    bool Cut() const { return FCut.load(); }

private:
    friend class TTerminationWatcher;
    void CutNow(); // under the watcher's lock

    int FSocket = -1;
    std::atomic<bool> FCut {false};
    // The request's own reason to end besides termination (TransportLimits::TCancelScope).
    const std::atomic<bool>* FCancel;
};
