#include "engine/CopyQueue.h"

#include "platform/FileOps.h"

#include <chrono>

namespace {

// Enough to keep the threads busy; few enough that after a failure little else has been
// prepared before the caller hears of it.
constexpr size_t MaxPending = 32;
// How often a waiting caller gets its wait handler called.
constexpr std::chrono::milliseconds WaitTick{40};

} // namespace

TCopyQueue::TCopyQueue(int AThreads, TFailureHandler AOnFailure)
    : FOnFailure(std::move(AOnFailure))
{
    for (int i = 0; i < AThreads; ++i)
        FThreads.emplace_back([this] { Work(); });
}

TCopyQueue::~TCopyQueue()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopping = true;
        FWaiting.clear();
    }
    FWorkAdded.notify_all();
    for (std::thread& thread : FThreads)
        thread.join();
}

void TCopyQueue::Work()
{
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FWorkAdded.wait(lock, [this] { return FStopping || !FWaiting.empty(); });
        if (FWaiting.empty())
            return;
        std::shared_ptr<TJob> job = FWaiting.front();
        FWaiting.pop_front();
        lock.unlock();
        std::exception_ptr error;
        try {
            FileOps::CopyFile(job->Source, job->Target, job->Mode, &job->Progress);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        job->Error = error;
        job->Done = true;
        FJobDone.notify_all();
    }
}

bool TCopyQueue::TakeOldest(std::unique_lock<std::mutex>& ALock, bool AWait)
{
    std::shared_ptr<TJob> job = FPending.front();
    while (AWait && !job->Done) {
        if (!FWhileWaiting) {
            FJobDone.wait(ALock, [&] { return job->Done; });
            break;
        }
        if (FJobDone.wait_for(ALock, WaitTick, [&] { return job->Done; }))
            break;
        // Only this thread adds or takes jobs: the queue is as it was when the lock returns.
        ALock.unlock();
        FWhileWaiting();
        ALock.lock();
    }
    if (!job->Done)
        return false;
    FPending.pop_front();
    if (!job->Error) {
        if (FOnDone) {
            ALock.unlock();
            FOnDone(job->Key);
            ALock.lock();
        }
        return true;
    }
    ALock.unlock();
    try {
        std::rethrow_exception(job->Error);
    } catch (const Exception& E) {
        FOnFailure(job->Key, E);
        throw;
    }
}

void TCopyQueue::Add(const QString& ASource, const QString& ATarget, const QString& AKey, unsigned AMode)
{
    std::unique_lock<std::mutex> lock(FLock);
    while (!FPending.empty() && TakeOldest(lock, FPending.size() >= MaxPending)) {
    }
    auto job = std::make_shared<TJob>();
    job->Source = ASource;
    job->Target = ATarget;
    job->Key = AKey;
    job->Mode = AMode;
    FPending.push_back(job);
    FWaiting.push_back(job);
    lock.unlock();
    FWorkAdded.notify_one();
}

void TCopyQueue::WaitFor(const QString& ATarget)
{
    std::unique_lock<std::mutex> lock(FLock);
    auto pending = [&] {
        for (const std::shared_ptr<TJob>& job : FPending) {
            if (job->Target == ATarget)
                return true;
        }
        return false;
    };
    while (pending())
        TakeOldest(lock, true);
}

void TCopyQueue::WaitAll()
{
    std::unique_lock<std::mutex> lock(FLock);
    while (!FPending.empty())
        TakeOldest(lock, true);
}

bool TCopyQueue::OldestProgress(QString& AKey, qint64& ASize, qint64& ACopied)
{
    std::lock_guard<std::mutex> lock(FLock);
    if (FPending.empty())
        return false;
    const TJob& job = *FPending.front();
    AKey = job.Key;
    ASize = job.Progress.Size.load(std::memory_order_relaxed);
    ACopied = job.Progress.Copied.load(std::memory_order_relaxed);
    return true;
}
