#pragma once
// Transcript clean-ups: the cleaner's answer replaces the transcript when the transcript is still the one it
// cleaned; only the newest clean-up of a capture counts, and every hand-off of the capture waits for it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::captures {

struct Core;
struct State;
} // namespace varnel_server::captures

namespace varnel_server::captures::wording {

class Titling;

class Cleanups {
public:
    Cleanups(Core& core, Titling& titling) : core_(core), titling_(titling) {}

    // Starts cleaning the capture's transcript in a task of its own.
    void start(State& state, std::string_view id, const std::string& text) const;
    // A clean-up's result; only the newest clean-up of a capture counts.
    void cleaned(std::string_view id, std::uint64_t number, const std::string& uncleaned,
                 const std::optional<std::string>& cleaned_text,
                 std::chrono::steady_clock::time_point started) const;

private:
    Core& core_;
    Titling& titling_;
};

} // namespace varnel_server::captures::wording
