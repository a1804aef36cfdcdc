#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include "support/command.h"

// The broker's management API as the tests read it (loopback, the test login).
inline std::string management(const std::string &path)
{
    return Support::command("curl -s -u guest:guest 'http://127.0.0.1:15672" + path + "'");
}

// Whether a condition becomes true within the time: the management API
// gathers its figures every few seconds.
inline bool eventually(const std::function<bool()> &condition, double seconds = 15)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}
