#pragma once
// File copies made by a few worker threads while the caller goes on preparing the next files.
// The outcomes are taken on the caller's thread in the order the copies were added, so the
// failure reported is always that of the first failing copy in that order, whatever the
// threads' timing, and nothing of it reaches the caller's thread any other way.
//
// Once the session ends (TerminationSignals::Requested), ending the queue waits a second at
// most for the copies still running: a copy stuck in the system (a share that stopped
// answering) is left to end on its own, and the caller goes on to put the folder back.

#include "platform/Exceptions.h"
#include "platform/FileOps.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TCopyQueue {
public:
    // Called on the caller's thread with the copy's key and error when a copy failed; it is
    // expected to raise. When it returns, the copy's error is raised as it is.
    using TFailureHandler = std::function<void(const QString& AKey, const Exception& E)>;

    // Called on the caller's thread: AKey's copy ended well (in the order of adding).
    using TDoneHandler = std::function<void(const QString& AKey)>;
    // Called on the caller's thread every few hundredths of a second while it waits for a copy,
    // so that it can keep its windows alive.
    using TWaitHandler = std::function<void()>;

    // How one copy is made (FileOps::CopyFile by default); it may run on any worker thread.
    // It reports the bytes it has copied in AProgress, which the caller reads from its own thread.
    using TCopyFunction = std::function<void(const QString& ASource, const QString& ATarget, unsigned AMode,
        FileOps::TCopyProgress* AProgress)>;

    TCopyQueue(int AThreads, TFailureHandler AOnFailure, TCopyFunction ACopy = TCopyFunction());
    void SetDoneHandler(TDoneHandler AOnDone) { FOnDone = std::move(AOnDone); }
    void SetWaitHandler(TWaitHandler AWhileWaiting) { FWhileWaiting = std::move(AWhileWaiting); }
    // Copies already running end (after a termination request: within a second, or they are
    // left running on their own); those not started are dropped (their targets never appear).
    ~TCopyQueue();
    TCopyQueue(const TCopyQueue&) = delete;
    TCopyQueue& operator=(const TCopyQueue&) = delete;

    // Queues FileOps::CopyFile(ASource, ATarget, AMode); AKey names the copy to the failure
    // handler.
    // Takes the outcomes of the copies done so far first, and waits while many are pending.
    void Add(const QString& ASource, const QString& ATarget, const QString& AKey, unsigned AMode = 0);
    // Returns once no copy to ATarget is pending (taking the outcomes up to it).
    void WaitFor(const QString& ATarget);
    // Returns once every copy has ended and its outcome was taken.
    void WaitAll();
    // The oldest copy whose outcome is not taken yet (the one a waiting caller waits for): its
    // key, its source's size (-1 while it has not started) and the bytes copied so far. False
    // when no copy is pending.
    bool OldestProgress(QString& AKey, qint64& ASize, qint64& ACopied);

private:
    struct TJob {
        QString Source;
        QString Target;
        QString Key;
        unsigned Mode = 0;
        FileOps::TCopyProgress Progress;
        bool Done = false;
        std::exception_ptr Error;
    };

    // What the workers share with the queue: it outlives the queue while a worker left
    // running after a termination request still uses it.
    struct TShared {
        std::mutex Lock;
        std::condition_variable WorkAdded;
        std::condition_variable JobDone;
        // Copies not started yet, oldest first.
        std::deque<std::shared_ptr<TJob>> Waiting;
        bool Stopping = false;
        int Running = 0; // workers that have not returned yet
        TCopyFunction Copy;
    };

    static void Work(const std::shared_ptr<TShared>& AShared);
    // Takes the oldest outcome, waiting for it when AWait; false when it was not ready.
    bool TakeOldest(std::unique_lock<std::mutex>& ALock, bool AWait);

    TFailureHandler FOnFailure;
    TDoneHandler FOnDone;
    TWaitHandler FWhileWaiting;
    std::shared_ptr<TShared> FShared;
    // Every copy whose outcome is not taken yet, oldest first (the caller's thread only).
    std::deque<std::shared_ptr<TJob>> FPending;
    std::vector<std::thread> FThreads;
};
