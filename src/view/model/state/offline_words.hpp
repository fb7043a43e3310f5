#pragma once
// Why the window can't reach the server, in a person's words: what is wrong and what to do about it, told by
// the kind of the feed's failure. The feed's own text ("server_unreachable: Failed to connect to 127.0.0.1
// port 8787 …") is kept for the tooltip, where whoever looks into it finds it whole.
//
// Usage:
//     const OfflineWords words = offline_words(lost.failure, "http://127.0.0.1:8787");
//     status->setText("Offline: " + words.problem);

#include "api/failure.hpp"

#include <string>
#include <string_view>

namespace varnel_desktop::view::model::state {

struct OfflineWords {
    // "Varnel's server isn't answering at http://127.0.0.1:8787."
    std::string problem;
    // What the person can do.
    std::string advice;
    // The problem, the advice and the reason as the feed gave it, one to a line.
    std::string details;

    friend bool operator==(const OfflineWords&, const OfflineWords&) = default;
};

// `reason` is the feed's failure; `server` the address the window follows.
OfflineWords offline_words(const api::Failure& reason, std::string_view server);

} // namespace varnel_desktop::view::model::state
