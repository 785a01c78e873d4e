/*
 * Runs one watcher thread per process that keeps the set of live watches. Each watch adds itself
 * when constructed and removes itself when destroyed. The thread wakes on each addition, and every
 * TerminationCheckMs while the set is not empty, then shuts the duplicated socket of any watch
 * whose request must end. All socket changes happen under the watcher's lock, so the thread never
 * shuts a descriptor that has already been closed.
 */
#include "transport/TerminationWatch.h"

#include "server/TransportLimits.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

class TTerminationWatcher {
public:
    static TTerminationWatcher& Instance()
    {
        // Never destroyed: its thread may still wait when the program's statics go.
        static TTerminationWatcher* watcher = new TTerminationWatcher;
        return *watcher;
    }

    void Add(TTerminationWatch* AWatch)
    {
        std::lock_guard lock(FLock);
        FWatches.insert(AWatch);
        if (!FStarted) {
            FStarted = true;
            // The thread starts with the first watch and is detached. It holds the lock at all
            // times except while waiting.
            std::thread([this] { Run(); }).detach();
        }
        FChanged.notify_all();
    }

    void Remove(TTerminationWatch* AWatch)
    {
        std::lock_guard lock(FLock);
        // Closing the duplicate here, under the lock, means the thread cannot shut it after the
        // watch is gone.
        FWatches.erase(AWatch);
        if (AWatch->FSocket >= 0)
            ::close(AWatch->FSocket);
        AWatch->FSocket = -1;
    }

    void Attach(TTerminationWatch* AWatch, int ASocket)
    {
        // The duplicate is made before the lock is taken. A failed fcntl stores -1, which CutNow
        // and Remove then skip.
        const int copy = ::fcntl(ASocket, F_DUPFD_CLOEXEC, 0);
        std::lock_guard lock(FLock);
        if (AWatch->FSocket >= 0)
            ::close(AWatch->FSocket);
        AWatch->FSocket = copy;
        // A socket opened after the end was requested is shut at once, rather than waiting up to
        // one check period.
        if (AWatch->FCut.load() || TransportLimits::RequestEnds(AWatch->FCancel))
            AWatch->CutNow();
    }

private:
    void Run()
    {
        std::unique_lock lock(FLock);
        for (;;) {
            // Idle without requests in flight; while there are some, a look every few hundred ms.
            if (FWatches.empty())
                FChanged.wait(lock);
            else
                FChanged.wait_for(lock, std::chrono::milliseconds(TransportLimits::TerminationCheckMs));
            for (TTerminationWatch* watch : FWatches) {
                if (!watch->FCut.load() && TransportLimits::RequestEnds(watch->FCancel))
                    watch->CutNow();
            }
        }
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    std::set<TTerminationWatch*> FWatches;
    bool FStarted = false;
};

TTerminationWatch::TTerminationWatch()
    : FCancel(TransportLimits::CancelFlag())
{
    TTerminationWatcher::Instance().Add(this);
}

TTerminationWatch::~TTerminationWatch()
{
    TTerminationWatcher::Instance().Remove(this);
}

void TTerminationWatch::Attach(int ASocket)
{
    TTerminationWatcher::Instance().Attach(this, ASocket);
}

void TTerminationWatch::CutNow()
{
    FCut.store(true);
    // Also aborts a connect still in progress, which then fails at once.
    if (FSocket >= 0)
        ::shutdown(FSocket, SHUT_RDWR);
}
