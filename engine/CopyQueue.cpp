#include "engine/CopyQueue.h"

#include "platform/FileOps.h"
#include "platform/TerminationSignals.h"

#include <chrono>

namespace {

// Enough to keep the threads busy; few enough that after a failure little else has been
// prepared before the caller hears of it.
constexpr size_t MaxPending = 32;
// How often a waiting caller gets its wait handler called.
constexpr std::chrono::milliseconds WaitTick{40};
// How long an ending queue waits for its running copies once the session ends.
constexpr std::chrono::seconds StopGrace{1};

} // namespace

TCopyQueue::TCopyQueue(int AThreads, TFailureHandler AOnFailure, TCopyFunction ACopy)
    : FOnFailure(std::move(AOnFailure)), FShared(std::make_shared<TShared>())
{
    FShared->Copy = ACopy ? std::move(ACopy)
                          : TCopyFunction([](const QString& ASource, const QString& ATarget, unsigned AMode,
                                                FileOps::TCopyProgress* AProgress) {
                                FileOps::CopyFile(ASource, ATarget, AMode, AProgress);
                            });
    FShared->Running = AThreads;
    for (int i = 0; i < AThreads; ++i)
        FThreads.emplace_back([shared = FShared] { Work(shared); });
}

TCopyQueue::~TCopyQueue()
{
    std::unique_lock<std::mutex> lock(FShared->Lock);
    FShared->Stopping = true;
    FShared->Waiting.clear();
    FShared->WorkAdded.notify_all();
    // A copy stuck in the system must not keep a session that ends from putting the folder
    // back and letting go of its lock: after a second it is left to end on its own (holding
    // its share of what the workers use), its target a name the rollback removes.
    const bool ending = TerminationSignals::Requested();
    const bool ended = FShared->JobDone.wait_for(lock, ending ? StopGrace : std::chrono::hours(24 * 365),
        [this] { return FShared->Running == 0; });
    lock.unlock();
    for (std::thread& thread : FThreads) {
        if (ended)
            thread.join();
        else
            thread.detach();
    }
}

void TCopyQueue::Work(const std::shared_ptr<TShared>& AShared)
{
    std::unique_lock<std::mutex> lock(AShared->Lock);
    for (;;) {
        AShared->WorkAdded.wait(lock, [&] { return AShared->Stopping || !AShared->Waiting.empty(); });
        if (AShared->Waiting.empty())
            break;
        std::shared_ptr<TJob> job = AShared->Waiting.front();
        AShared->Waiting.pop_front();
        lock.unlock();
        std::exception_ptr error;
        try {
            AShared->Copy(job->Source, job->Target, job->Mode, &job->Progress);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        job->Error = error;
        job->Done = true;
        AShared->JobDone.notify_all();
    }
    --AShared->Running;
    AShared->JobDone.notify_all();
}

bool TCopyQueue::TakeOldest(std::unique_lock<std::mutex>& ALock, bool AWait)
{
    std::shared_ptr<TJob> job = FPending.front();
    while (AWait && !job->Done) {
        if (!FWhileWaiting) {
            FShared->JobDone.wait(ALock, [&] { return job->Done; });
            break;
        }
        if (FShared->JobDone.wait_for(ALock, WaitTick, [&] { return job->Done; }))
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
    std::unique_lock<std::mutex> lock(FShared->Lock);
    while (!FPending.empty() && TakeOldest(lock, FPending.size() >= MaxPending)) {
    }
    auto job = std::make_shared<TJob>();
    job->Source = ASource;
    job->Target = ATarget;
    job->Key = AKey;
    job->Mode = AMode;
    FPending.push_back(job);
    FShared->Waiting.push_back(job);
    lock.unlock();
    FShared->WorkAdded.notify_one();
}

void TCopyQueue::WaitFor(const QString& ATarget)
{
    std::unique_lock<std::mutex> lock(FShared->Lock);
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
    std::unique_lock<std::mutex> lock(FShared->Lock);
    while (!FPending.empty())
        TakeOldest(lock, true);
}

bool TCopyQueue::OldestProgress(QString& AKey, qint64& ASize, qint64& ACopied)
{
    std::lock_guard<std::mutex> lock(FShared->Lock);
    if (FPending.empty())
        return false;
    const TJob& job = *FPending.front();
    AKey = job.Key;
    ASize = job.Progress.Size.load(std::memory_order_relaxed);
    ACopied = job.Progress.Copied.load(std::memory_order_relaxed);
    return true;
}
