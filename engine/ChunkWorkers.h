#pragma once
// The threads that carry chunk requests, one request each at a time, shared by every download
// of the process and kept until it ends. A download keeps up to a window of requests in flight
// for each of three queues (the file's own, the next file's, the first chunks ahead), but
// seldom all at once: threads of their own left twice the threads a download needs, and
// joining each at the download's end cost a wake-up per thread between the last chunk and the
// client's start.

#include <functional>

namespace ChunkWorkers {

// A download has at most a window (64) of its file's requests in flight, half a window of the
// next file's, and the first chunks of 32 files ahead.
constexpr int MaxThreads = 128;

// Runs AJob on an idle worker, or on a new one while fewer than MaxThreads run; otherwise as
// soon as one is free. Jobs start in the order given.
void Run(std::function<void()> AJob);

} // namespace ChunkWorkers
