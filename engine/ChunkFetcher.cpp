#include "engine/ChunkFetcher.h"

#include "engine/ChunkReply.h"
#include "engine/ChunkWorkers.h"
#include "server/TransportLimits.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr std::chrono::milliseconds WaitTick{40};

// The reply's own buffer becomes the chunk's data, decoded where it lies.
TChunkFetcher::TChunk ReadReply(QByteArray AReply)
{
    TChunkFetcher::TChunk chunk;
    if (!DecodePlainChunkReply(AReply, chunk.PartSize, chunk.Finished, chunk.Time))
        return {};
    chunk.Plain = true;
    chunk.Data = std::move(AReply);
    return chunk;
}

} // namespace

TChunkFetcher::TChunkFetcher(TSend ASend)
    : FSend(std::move(ASend))
{
}

TChunkFetcher::~TChunkFetcher()
{
    std::unique_lock<std::mutex> lock(FLock);
    FToSend.clear();
    for (const std::shared_ptr<TSlot>& slot : FInOrder)
        slot->Cancel = true;
    // The turns not begun find nothing to send; those under way end with their request, cut.
    FTurnsOver.wait(lock, [this] { return FTurns == 0; });
}

void TChunkFetcher::SendOldest()
{
    std::unique_lock<std::mutex> lock(FLock);
    if (!FToSend.empty()) {
        std::shared_ptr<TSlot> slot = FToSend.front();
        FToSend.pop_front();
        const QString task = slot->Task;
        lock.unlock();
        TChunk result;
        try {
            const TransportLimits::TCancelScope scope(slot->Cancel);
            result = ReadReply(FSend(task));
        } catch (...) {
            // Asked again by the caller, whose road reports the failure as every request's.
        }
        result.Arrived = std::chrono::steady_clock::now();
        lock.lock();
        result.Posted = slot->Result.Posted;
        slot->Result = std::move(result);
        slot->Done = true;
        if (!slot->Dropped)
            FSlotDone.notify_all();
    }
    // Under the lock: once it is released the destructor may have run.
    if (--FTurns == 0)
        FTurnsOver.notify_all();
}

void TChunkFetcher::Post(const QString& ATask)
{
    auto slot = std::make_shared<TSlot>();
    slot->Task = ATask;
    slot->Result.Posted = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(FLock);
        FInOrder.push_back(slot);
        FToSend.push_back(slot);
        ++FTurns;
    }
    // Each request in flight holds a worker of its own.
    ChunkWorkers::Run([this] { SendOldest(); });
}

TChunkFetcher::TChunk TChunkFetcher::TakeOldest(const TWaitHandler& AWhileWaiting)
{
    std::unique_lock<std::mutex> lock(FLock);
    const std::shared_ptr<TSlot> slot = FInOrder.front();
    while (!FSlotDone.wait_for(lock, WaitTick, [&] { return slot->Done; })) {
        if (AWhileWaiting) {
            // Only this thread posts or takes: the queue is as it was when the lock returns.
            lock.unlock();
            AWhileWaiting();
            lock.lock();
        }
    }
    FInOrder.pop_front();
    return std::move(slot->Result);
}

const TChunkFetcher::TChunk* TChunkFetcher::PeekOldest()
{
    std::lock_guard<std::mutex> lock(FLock);
    if (FInOrder.empty() || !FInOrder.front()->Done)
        return nullptr;
    // Only this thread takes or drops the slot, and a worker never touches a slot once done.
    return &FInOrder.front()->Result;
}

void TChunkFetcher::Clear()
{
    std::lock_guard<std::mutex> lock(FLock);
    for (const std::shared_ptr<TSlot>& slot : FInOrder) {
        slot->Dropped = true;
        slot->Cancel = true;
    }
    FInOrder.clear();
    FToSend.clear();
}

void TChunkFetcher::DropOldest()
{
    std::lock_guard<std::mutex> lock(FLock);
    const std::shared_ptr<TSlot> slot = FInOrder.front();
    slot->Dropped = true;
    slot->Cancel = true;
    FInOrder.pop_front();
    FToSend.erase(std::remove(FToSend.begin(), FToSend.end(), slot), FToSend.end());
}
