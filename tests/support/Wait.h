// Waiting for something that will happen: generous, because on a loaded machine running many
// sanitized tests side by side a process start can take seconds; a wait that is met ends early.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(30);
// For a server's start, which the manager itself waits 10 seconds for.
inline constexpr std::chrono::milliseconds kStartLimit = std::chrono::seconds(15);
// For a process to end that has been told to or has nothing left to do: that takes milliseconds,
// and a wait for it fails a faulty test long before ctest's time-out.
inline constexpr std::chrono::milliseconds kEndLimit = std::chrono::seconds(10);

// Polls a condition for up to the given time; true as soon as it holds.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = kWaitLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace test_support
