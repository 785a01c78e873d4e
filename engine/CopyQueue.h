#pragma once
// File copies made by a few worker threads while the caller goes on preparing the next files.
// The outcomes are taken on the caller's thread in the order the copies were added, so the
// failure reported is always that of the first failing copy in that order, whatever the
// threads' timing, and nothing of it reaches the caller's thread any other way.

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

    TCopyQueue(int AThreads, TFailureHandler AOnFailure);
    void SetDoneHandler(TDoneHandler AOnDone) { FOnDone = std::move(AOnDone); }
    void SetWaitHandler(TWaitHandler AWhileWaiting) { FWhileWaiting = std::move(AWhileWaiting); }
    // Copies already running end; those not started are dropped (their targets never appear).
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

    void Work();
    // Takes the oldest outcome, waiting for it when AWait; false when it was not ready.
    bool TakeOldest(std::unique_lock<std::mutex>& ALock, bool AWait);

    TFailureHandler FOnFailure;
    TDoneHandler FOnDone;
    TWaitHandler FWhileWaiting;
    std::mutex FLock;
    std::condition_variable FWorkAdded;
    std::condition_variable FJobDone;
    // Every copy whose outcome is not taken yet, oldest first, and those not started yet.
    std::deque<std::shared_ptr<TJob>> FPending;
    std::deque<std::shared_ptr<TJob>> FWaiting;
    bool FStopping = false;
    std::vector<std::thread> FThreads;
};
