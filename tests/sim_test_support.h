// Helpers the simulator's line and program tests share: byte strings and waiting on the simulator's threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

// Polls until the condition holds or the generous deadline passes; the result says which.
template <typename F>
bool Eventually(F condition, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace simtest
