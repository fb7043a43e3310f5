#pragma once
// Waiting on what a test can observe: the condition is looked at every 10 ms until it holds; the limit only
// guards against a hang.

#include "tests/support/response_reader.hpp"

#include <chrono>
#include <thread>

namespace varnel_test {

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = answer_patience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace varnel_test
