#include "server/NServerJobThreadTask.h"

#include "server/ExceptionToResult.h"
#include "server/MainThreadCall.h"
#include "platform/Exceptions.h"
#include "server/NServerJob.h"

#include <QThreadPool>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <set>

namespace {

// What the polling threads use lives as long as the process: a thread may still poll while the
// program's statics are destroyed at exit.
struct TPollingState {
    std::mutex WaitHookLock;
    std::function<int(int)> WaitHook;
    // Tasks pass to the pool threads through this queue: its lock orders everything the
    // starter did before the task runs, in a way that thread checkers see (the pool's own
    // hand-over is not). The same lock guards the set of tasks still running.
    std::mutex StartedLock;
    std::deque<std::shared_ptr<TNServerJobThreadTask>> Started;
    std::set<TNServerJobThreadTask*> Running;
    // Set when the program ends: polling stops and nothing more is handed to the main thread.
    std::atomic<bool> Stopped {false};
};

TPollingState& Polling()
{
    static TPollingState* state = new TPollingState;
    return *state;
}

bool PollingStopped()
{
    return Polling().Stopped.load();
}

// The pool of polling threads. A polled job holds its thread through the waits, so the pool
// admits many (as the platform's own pool would); it is never destroyed, so a job still polling
// when the program ends does not hold up its exit.
QThreadPool& JobPool()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(qMax(64, 25 * QThread::idealThreadCount()));
        created->setExpiryTimeout(30000);
        return created;
    }();
    return *pool;
}

void RunStartedTask()
{
    TPollingState& polling = Polling();
    std::shared_ptr<TNServerJobThreadTask> task;
    {
        std::lock_guard lock(polling.StartedLock);
        task = std::move(polling.Started.front());
        polling.Started.pop_front();
        polling.Running.insert(task.get());
    }
    task->Execute();
    std::lock_guard lock(polling.StartedLock);
    polling.Running.erase(task.get());
}

} // namespace

int JobPollWait(int APollCounter)
{
    static constexpr std::array<int, 7> Schedule {500, 1000, 2000, 4000, 8000, 16000, 30000};
    return Schedule[qBound(1, APollCounter, 7) - 1];
}

void SetJobPollWaitHook(std::function<int(int)> AHook)
{
    std::lock_guard lock(Polling().WaitHookLock);
    Polling().WaitHook = std::move(AHook);
}

bool StopJobPolling(int AWaitMs)
{
    TPollingState& polling = Polling();
    polling.Stopped.store(true);
    {
        std::lock_guard lock(polling.StartedLock);
        for (TNServerJobThreadTask* task : polling.Running)
            task->Cancel();
    }
    return JobPool().waitForDone(AWaitMs);
}

void ResumeJobPollingForTesting()
{
    Polling().Stopped.store(false);
}

TNServerJobThreadTask::TNServerJobThreadTask(std::shared_ptr<TNServerJob> AJob, int AJob_ID, bool AWait)
    : FJob(std::move(AJob)), FJob_ID(AJob_ID), FWait(AWait)
{
}

void TNServerJobThreadTask::Start()
{
    PrepareMainThreadCalls();
    {
        std::lock_guard lock(Polling().StartedLock);
        Polling().Started.push_back(shared_from_this());
    }
    JobPool().start(&RunStartedTask);
}

void TNServerJobThreadTask::Execute()
{
    // Component objects need no per-thread set-up here; the transports serve any thread.
    std::exception_ptr escaped;
    try {
        QString result;
        try {
            Poll(result);
        } catch (...) {
            result = ExceptionToResult(std::current_exception());
        }
        FJob->SetResultData(result);
    } catch (...) {
        escaped = std::current_exception();
    }
    FJob->DetachTask(this);

    // At exit nobody is left to complete the run, and what a completion would use may be gone.
    if (PollingStopped()) {
    } else if (escaped) {
        QueueToMainThread([escaped] { std::rethrow_exception(escaped); });
    } else if (!FWait) {
        QueueToMainThread([job = FJob] { job->CompleteQueued(); });
    }
    std::shared_ptr<TNServerJob> job;
    {
        std::lock_guard lock(FLock);
        job = std::move(FJob);
        FFinished = true;
    }
    FChanged.notify_all();
}

void TNServerJobThreadTask::Poll(QString& AResult)
{
    // The run's own transport, held for the whole polling: the connection object may drop its
    // transport or be destroyed meanwhile.
    const INServerConnectionPtr transport = FJob->Transport();
    if (!transport)
        throw Exception(QStringLiteral("Server connection is not initialized"));
    int counter = 0;
    for (;;) {
        if (PollingStopped())
            throw EAbort();
        TNServerJobStatus status;
        QVariant answer;
        transport->GetJobStatus(FJob_ID, answer);
        LoadJobStatus(answer, status);
        ReportStatus(status);
        if (status.IsComplete()) {
            transport->FetchJob(FJob_ID, AResult);
            return;
        }
        if (counter < 7)
            ++counter;
        Sleep(JobPollWait(counter));
    }
}

void TNServerJobThreadTask::ReportStatus(const TNServerJobStatus& AStatus)
{
    TNServerJobStatusProc proc = FJob->GetStatusProc();
    if (!proc || PollingStopped())
        return;
    {
        std::lock_guard lock(FLock);
        FPendingStatus = AStatus;
        FPendingProc = std::move(proc);
        FDelivered = false;
        FStatusError = nullptr;
    }
    // Whoever comes first shows it: this queued call, or a main thread waiting for the task.
    QueueToMainThread([self = shared_from_this()] {
        std::unique_lock lock(self->FLock);
        self->DeliverStatus(lock);
    });
    FChanged.notify_all();
    std::unique_lock lock(FLock);
    // At exit the main thread may never show it.
    FChanged.wait(lock, [this] { return FDelivered || PollingStopped(); });
    if (!FDelivered) {
        // Withdrawn: the queued call finds nothing to show.
        FPendingStatus.reset();
        FPendingProc = nullptr;
        throw EAbort();
    }
    // A report that failed fails the polling, as a failed poll would.
    if (FStatusError)
        std::rethrow_exception(std::exchange(FStatusError, nullptr));
}

void TNServerJobThreadTask::DeliverStatus(std::unique_lock<std::mutex>& ALock)
{
    if (!FPendingStatus)
        return;
    const TNServerJobStatus status = *std::exchange(FPendingStatus, std::nullopt);
    const auto proc = std::exchange(FPendingProc, nullptr);
    ALock.unlock();
    std::exception_ptr error;
    try {
        proc(status);
    } catch (...) {
        error = std::current_exception();
    }
    ALock.lock();
    FStatusError = error;
    FDelivered = true;
    FChanged.notify_all();
}

void TNServerJobThreadTask::Sleep(int AMilliseconds)
{
    std::function<int(int)> hook;
    {
        std::lock_guard lock(Polling().WaitHookLock);
        hook = Polling().WaitHook;
    }
    if (hook)
        AMilliseconds = hook(AMilliseconds);
    std::unique_lock lock(FLock);
    FChanged.wait_for(lock, std::chrono::milliseconds(AMilliseconds), [this] { return FWake; });
    FWake = false;
}

void TNServerJobThreadTask::Wait()
{
    const bool mainThread = IsMainThread();
    std::unique_lock lock(FLock);
    while (!FFinished) {
        if (mainThread && FPendingStatus)
            DeliverStatus(lock);
        else
            FChanged.wait(lock);
    }
}

void TNServerJobThreadTask::Cancel()
{
    {
        std::lock_guard lock(FLock);
        FWake = true;
    }
    FChanged.notify_all();
}
