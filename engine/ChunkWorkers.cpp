/*
 * Runs jobs on a pool of detached threads that is created on first use and lives until the process
 * ends. Run queues a job under the lock and starts a thread when the queued jobs outnumber the
 * idle workers and the cap allows one. Workers take jobs from the front of the queue and run each
 * one with the lock released.
 */
#include "engine/ChunkWorkers.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ChunkWorkers {
namespace {

class TWorkers {
public:
    void Run(std::function<void()> AJob)
    {
        std::unique_lock<std::mutex> lock(FLock);
        FJobs.push_back(std::move(AJob));
        // Example: with 2 idle workers and 3 jobs queued, one more thread starts, unless
        // MaxThreads are already running.
        if (FIdle < static_cast<int>(FJobs.size()) && FThreads < MaxThreads) {
            ++FThreads;
            std::thread([this] { Work(); }).detach();
        }
        lock.unlock();
        FAdded.notify_one();
    }

private:
    void Work()
    {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            // FIdle counts the workers waiting here, and Run compares it with the queue's length.
            ++FIdle;
            FAdded.wait(lock, [this] { return !FJobs.empty(); });
            --FIdle;
            std::function<void()> job = std::move(FJobs.front());
            FJobs.pop_front();
            lock.unlock();
            job();
            // Frees what the job holds before the lock is taken again; otherwise the job would be
            // destroyed at the end of the loop with the lock held.
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex FLock;
    std::condition_variable FAdded;
    std::deque<std::function<void()>> FJobs;
    int FIdle = 0;
    int FThreads = 0;
};

TWorkers& Workers()
{
    // Never destroyed: its threads wait on it until the process ends.
    static TWorkers* workers = new TWorkers;
    return *workers;
}

} // namespace

void Run(std::function<void()> AJob)
{
    Workers().Run(std::move(AJob));
}

} // namespace ChunkWorkers
