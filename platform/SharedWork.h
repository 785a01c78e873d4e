#pragma once
// One piece of work shared by this thread and a few helper threads, each taking its next part
// from a common counter or queue of the work's own: returns once every thread has ended. A
// helper that cannot be started leaves its share to the threads that did start.

#include <functional>

namespace SharedWork {

// Runs AWork on this thread and on up to AThreads - 1 helpers at once.
void Run(unsigned AThreads, const std::function<void()>& AWork);

} // namespace SharedWork
