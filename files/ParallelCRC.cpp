#include "files/ParallelCRC.h"

#include "files/FilesList.h"
#include "platform/SharedWork.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// Beyond a few threads the page cache, not the processors, sets the pace.
constexpr unsigned MaxThreads = 4;
// Fewer files than this are summed sooner than a thread starts.
constexpr int MinFilesPerThread = 64;

} // namespace

void PrecomputeCRCs(const TFilesList& AList)
{
    const int count = AList.Count();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = std::min({MaxThreads, cores, unsigned(count / MinFilesPerThread)});
    if (threads < 2)
        return;
    std::atomic<int> next {0};
    auto work = [&] {
        for (int i = next++; i < count; i = next++) {
            try {
                AList.GetData(i)->CRC32();
            } catch (...) {
                // Read again, and reported, on the caller's thread.
            }
        }
    };
    // The threads that start, and this one, share the files.
    SharedWork::Run(threads, work);
}
