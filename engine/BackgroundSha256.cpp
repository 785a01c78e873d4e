/*
 * Runs a worker thread, started in the constructor, that takes queued pieces in order and adds
 * each to FHash outside the lock. Feed and Update queue pieces; Final and Reset first wait until
 * nothing is queued or being summed.
 */
#include "engine/BackgroundSha256.h"

TBackgroundSha256::TBackgroundSha256()
    : FThread([this] { Work(); })
{
}

TBackgroundSha256::~TBackgroundSha256()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopping = true;
    }
    FFed.notify_all();
    FThread.join();
}

void TBackgroundSha256::Work()
{
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FFed.wait(lock, [this] { return FStopping || !FQueue.empty(); });
        // Reached only when stopping with nothing queued, so pieces queued before the destructor
        // are still summed before the thread ends.
        if (FQueue.empty())
            return;
        const QByteArray piece = std::move(FQueue.front());
        FQueue.pop_front();
        FBusy = true;
        lock.unlock();
        // Room for the next piece while this one is summed.
        FSummed.notify_all();
        FHash.Update(piece.constData(), static_cast<size_t>(piece.size()));
        lock.lock();
        // FBusy covers the gap after the queue is emptied but before its last piece is summed, so
        // Drain cannot return early.
        FBusy = false;
        FSummed.notify_all();
    }
}

void TBackgroundSha256::Feed(QByteArray&& AData)
{
    if (AData.isEmpty())
        return;
    std::unique_lock<std::mutex> lock(FLock);
    FSummed.wait(lock, [this] { return FQueue.size() < MaxQueued; });
    FQueue.push_back(std::move(AData));
    lock.unlock();
    FFed.notify_one();
}

void TBackgroundSha256::Update(const void* AData, size_t ASize)
{
    Feed(QByteArray(static_cast<const char*>(AData), static_cast<qsizetype>(ASize)));
}

void TBackgroundSha256::Drain(std::unique_lock<std::mutex>& ALock)
{
    FSummed.wait(ALock, [this] { return FQueue.empty() && !FBusy; });
}

QByteArray TBackgroundSha256::Final()
{
    std::unique_lock<std::mutex> lock(FLock);
    Drain(lock);
    return FHash.Final();
}

void TBackgroundSha256::Reset()
{
    std::unique_lock<std::mutex> lock(FLock);
    Drain(lock);
    FHash.Reset();
}
