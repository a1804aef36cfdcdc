#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace Support {

/**
 *  Whether a condition becomes true within the time, tested every 50 ms:
 *  for a program under test that works in a process of its own.
 */
inline bool eventually(const std::function<bool()> &condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}
