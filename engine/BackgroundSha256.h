#pragma once
// The SHA-256 of a file being downloaded, summed on a thread of its own. Summing a signed
// release's files on the thread that writes the chunks put some 0.7 ms per MB on the one
// thread every chunk passes through; here that thread only hands the chunk over. Pieces are
// summed strictly in the order they are given, and Final waits for all of them, so the digest
// is the same as if it were summed in place.
//
// Threads: every member belongs to one caller thread; the summing runs on the object's own.

#include "common/ReleaseManifest.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TBackgroundSha256 {
public:
    TBackgroundSha256();
    ~TBackgroundSha256();
    TBackgroundSha256(const TBackgroundSha256&) = delete;
    TBackgroundSha256& operator=(const TBackgroundSha256&) = delete;

    // Takes the bytes over without a copy; waits while MaxQueued pieces are waiting, which
    // bounds the memory held. Handed over whole, never shared: the caller's copy-on-write
    // count would be the only order between its writes and this thread's reads.
    void Feed(QByteArray&& AData);
    // The same for bytes the caller goes on to reuse: they are copied.
    void Update(const void* AData, size_t ASize);
    // The digest of everything fed since the last Reset; the object is then reset.
    QByteArray Final();
    void Reset();

    static constexpr size_t MaxQueued = 16;

private:
    void Work();
    // Until every piece handed over is summed.
    void Drain(std::unique_lock<std::mutex>& ALock);

    TSha256 FHash;
    std::mutex FLock;
    std::condition_variable FFed;
    std::condition_variable FSummed;
    std::deque<QByteArray> FQueue;
    bool FBusy = false;
    bool FStopping = false;
    std::thread FThread;
};
