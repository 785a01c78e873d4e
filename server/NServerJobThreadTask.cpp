#include "server/NServerJobThreadTask.h"

#include "server/ExceptionToResult.h"
#include "server/MainThreadCall.h"
#include "server/NServer.h"
#include "server/NServerJob.h"

#include <QThreadPool>

#include <array>
#include <chrono>

namespace {

std::mutex WaitHookLock;
std::function<int(int)> WaitHook;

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

} // namespace

int JobPollWait(int APollCounter)
{
    static constexpr std::array<int, 7> Schedule {500, 1000, 2000, 4000, 8000, 16000, 30000};
    return Schedule[qBound(1, APollCounter, 7) - 1];
}

void SetJobPollWaitHook(std::function<int(int)> AHook)
{
    std::lock_guard lock(WaitHookLock);
    WaitHook = std::move(AHook);
}

TNServerJobThreadTask::TNServerJobThreadTask(std::shared_ptr<TNServerJob> AJob, int AJob_ID, bool AWait)
    : FJob(std::move(AJob)), FJob_ID(AJob_ID), FWait(AWait)
{
}

void TNServerJobThreadTask::Start()
{
    JobPool().start([self = shared_from_this()] { self->Execute(); });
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

    if (escaped) {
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
    TNServer* server = FJob->GetServer();
    int counter = 0;
    for (;;) {
        TNServerJobStatus status;
        server->GetJobStatus(FJob_ID, status);
        ReportStatus(status);
        if (status.IsComplete()) {
            server->FetchJob(FJob_ID, AResult);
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
    if (!proc)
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
    FChanged.wait(lock, [this] { return FDelivered; });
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
        std::lock_guard lock(WaitHookLock);
        hook = WaitHook;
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

bool TNServerJobThreadTask::Finished()
{
    std::lock_guard lock(FLock);
    return FFinished;
}
