#pragma once
// Waits on what the program does, not on a guess of the time: polls ADone until it holds or
// the guard has passed. The guard only keeps a broken program from hanging the test; a test
// never depends on its length. True when ADone held.

#include <chrono>
#include <functional>
#include <thread>

inline bool WaitUntil(const std::function<bool()>& ADone, std::chrono::milliseconds AGuard)
{
    const auto until = std::chrono::steady_clock::now() + AGuard;
    while (!ADone() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ADone();
}
