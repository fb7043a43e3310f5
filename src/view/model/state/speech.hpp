#pragma once
// The speech model as the setup card sees it, read from the server's speech status (the clock that times
// its download is download_clock.hpp).
//
// Usage:
//     state.speech = state::Speech::from_status(*status);       // what api::speech answered
//     state.download_clock.update(state.speech, now);
//     const auto left = state.download_clock.left(state.speech, now);

#include "api/server_status.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace varnel_desktop::view::model::state {

using Moment = std::chrono::steady_clock::time_point;
using Seconds = std::chrono::duration<double>;

struct Speech {
    // Not known yet: the first seconds, while the server starts.
    struct Checking {
        bool operator==(const Checking&) const = default;
    };
    // The status request failed.
    struct Unreachable {
        std::string error;
        bool operator==(const Unreachable&) const = default;
    };
    // Being fetched or prepared.
    struct Loading {
        std::optional<double> fraction; // 0 to 1
        std::optional<std::uint64_t> total_bytes;
        std::optional<std::string> error;
        bool downloading = false;
        bool operator==(const Loading&) const = default;
    };
    struct Ready {
        std::string model; // empty when the server named none
        bool operator==(const Ready&) const = default;
    };
    // The speech helper stopped for good.
    struct Stopped {
        std::string error;
        bool operator==(const Stopped&) const = default;
    };

    std::variant<Checking, Unreachable, Loading, Ready, Stopped> value{};

    // Anything but stopped or ready, a word this build does not know included, is a model still loading.
    static Speech from_status(const api::SpeechStatus& status);

    bool ready() const { return std::holds_alternative<Ready>(value); }
    // A real answer of the server: loading, ready or stopped.
    bool answered() const;

    friend bool operator==(const Speech&, const Speech&) = default;
};

} // namespace varnel_desktop::view::model::state
