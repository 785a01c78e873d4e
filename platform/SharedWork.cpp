/*
 * Runs one job on the calling thread and on helper threads at once, and returns only after every
 * thread that started has finished.
 */
#include "platform/SharedWork.h"

#include <system_error>
#include <thread>
#include <vector>

namespace SharedWork {

void Run(unsigned AThreads, const std::function<void()>& AWork)
{
    std::vector<std::thread> helpers;
    // The calling thread counts as one of AThreads, so a value of 0 or 1 starts no helper.
    for (unsigned i = 1; i < AThreads; ++i) {
        try {
            helpers.emplace_back(AWork);
        } catch (const std::system_error&) {
            // std::thread throws system_error when the system refuses a thread, and no further
            // helpers are tried after that.
            break;
        }
    }
    AWork();
    for (std::thread& helper : helpers)
        helper.join();
}

} // namespace SharedWork
