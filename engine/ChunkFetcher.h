#pragma once
// Chunk requests sent ahead of the chunk being written, each from a worker thread (of the
// process's ChunkWorkers), so that a download pays a link's round trip once per window of
// chunks instead of once per chunk.
// Replies are taken in the order the requests were posted, whatever order they arrive in.
// A worker reads a reply of the server's plain chunk form and decodes it; any other outcome
// (a failure, an error or warnings in the reply, another form) is left to the caller, which
// asks again through the ordinary request road with its questions and messages.
//
// Threads: Post, TakeOldest, PeekOldest, Clear, DropOldest and the destructor belong to one
// caller thread; ASend runs on the workers, several at once.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class TChunkFetcher {
public:
    // Sends a request text and returns the reply's UTF-8 bytes; raises on failure.
    using TSend = std::function<QByteArray(const QString& ATask)>;
    using TWaitHandler = std::function<void()>;

    struct TChunk {
        // The reply had the plain form and decoded; otherwise the caller asks again.
        bool Plain = false;
        QByteArray Data;
        QString PartSize;
        QString Finished;
        QString Time;
        // When the request was posted and its reply had come: the download's window is found
        // from them.
        std::chrono::steady_clock::time_point Posted;
        std::chrono::steady_clock::time_point Arrived;
    };

    explicit TChunkFetcher(TSend ASend);
    // Requests not yet sent are dropped; those in flight are cut and waited for.
    ~TChunkFetcher();
    TChunkFetcher(const TChunkFetcher&) = delete;
    TChunkFetcher& operator=(const TChunkFetcher&) = delete;

    void Post(const QString& ATask);
    // The outcome of the oldest request posted and not taken. AWhileWaiting is called every
    // few hundredths of a second meanwhile; what it raises leaves the request pending.
    TChunk TakeOldest(const TWaitHandler& AWhileWaiting);
    // Forgets every request not taken: those not sent yet never are, and those in flight are
    // cut (TransportLimits::TCancelScope), as a server may never answer them.
    void Clear();
    // The same for the oldest request not taken alone.
    void DropOldest();
    // Posted and not taken.
    int Pending() const { return static_cast<int>(FInOrder.size()); }
    // The outcome of the oldest request not taken when it has come (it stays to be taken);
    // null while it is on its way or none is pending.
    const TChunk* PeekOldest();

private:
    struct TSlot {
        QString Task;
        bool Done = false;
        bool Dropped = false;
        // Set when dropped: the request in flight ends at once.
        std::atomic<bool> Cancel {false};
        TChunk Result;
    };

    // A worker's turn: sends the oldest request not sent yet, if any is left.
    void SendOldest();

    TSend FSend;
    std::mutex FLock;
    std::condition_variable FSlotDone;
    // Posted and not taken, oldest first; and those no worker has taken up yet.
    std::deque<std::shared_ptr<TSlot>> FInOrder;
    std::deque<std::shared_ptr<TSlot>> FToSend;
    // Workers' turns given and not over: the fetcher outlives them.
    int FTurns = 0;
    std::condition_variable FTurnsOver;
};
