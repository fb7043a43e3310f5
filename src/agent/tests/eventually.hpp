#pragma once
// Waiting on what a test can observe: the condition is looked at every 10 ms until it holds; the limit only
// guards against a hang.

#include <chrono>
#include <thread>

namespace agent_test {

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace agent_test
