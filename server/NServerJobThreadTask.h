#pragma once
// The polling task of a long server job, on a pool thread of its own pool (a job waits between
// polls, so one thread per polled job; the pool grows as far as jobs need). It asks the
// server for the job's status, hands each report to the main thread and waits until it was
// shown, fetches the result once the job is complete, and waits between two polls 500, 1000,
// 2000, 4000, 8000, 16000 and then 30000 ms. Any failure ends the polling with an "exception:"
// result text. At its end the job lets go of the task; a run that was not awaited is then
// completed by a call queued to the main thread.

#include "server/NServerJobStatus.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TNServerJob;

class TNServerJobThreadTask : public std::enable_shared_from_this<TNServerJobThreadTask> {
public:
    TNServerJobThreadTask(std::shared_ptr<TNServerJob> AJob, int AJob_ID, bool AWait);

    int JobID() const { return FJob_ID; }
    // Queues the task on the job pool.
    void Start();
    // Waits without limit until the task has ended. On the main thread it shows the task's
    // status reports meanwhile, so a waiting main thread never blocks the task that reports.
    void Wait();
    // Cuts the current wait between two polls short; polling goes on until the server reports
    // the job complete or a call fails.
    void Cancel();

    // The task's body, on a pool thread.
    void Execute();

private:
    void Poll(QString& AResult);
    void ReportStatus(const TNServerJobStatus& AStatus);
    // On the main thread: shows the report waiting for it, if any.
    void DeliverStatus(std::unique_lock<std::mutex>& ALock);
    void Sleep(int AMilliseconds);

    std::shared_ptr<TNServerJob> FJob; // keeps the job alive while the task runs
    const int FJob_ID;
    const bool FWait;

    std::mutex FLock;
    std::condition_variable FChanged;
    bool FFinished = false;
    bool FWake = false;
    // A status report handed to the main thread and not yet shown.
    std::optional<TNServerJobStatus> FPendingStatus;
    std::function<void(const TNServerJobStatus&)> FPendingProc;
    bool FDelivered = false;
    std::exception_ptr FStatusError;
};

// The wait before the next poll, by poll counter 1 to 7: 500, 1000, 2000, 4000, 8000, 16000,
// 30000 ms.
int JobPollWait(int APollCounter);

// Test hook: maps each scheduled wait (in ms) to the time actually waited; nullptr restores
// the schedule. Called on polling threads.
void SetJobPollWaitHook(std::function<int(int AScheduledMs)> AHook);

// The end of the program: every polling task stops at its next wait (or at once when it is
// waiting) with an aborted result, nothing more is handed to the main thread, and no task
// starts polling any more. Waits at most AWaitMs for the tasks to end (a request in flight
// ends by the transport's own bounds); true when all have. Called before GlobalServer goes.
bool StopJobPolling(int AWaitMs);
// Lets polling start again after StopJobPolling (tests).
void ResumeJobPollingForTesting();
