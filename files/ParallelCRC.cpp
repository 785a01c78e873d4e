#include "files/ParallelCRC.h"

#include "files/FilesList.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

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
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // the threads that did start, and this one, share the files
        }
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
}
