#pragma once
// `api::Capture`: one recording or typed message with its transcript and reply, as the local server sends it
// (route answers, the feed's unnamed events, a conversation's `captures`). The reader keeps the 26 keys the
// desktop side uses and skips the others; state words, routes and times are kept as the texts sent.

#include "records/read_error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::api {

struct Capture {
    std::string id{};
    std::string conversation_id{};
    std::string device{}; // empty when absent
    std::string started_at{};
    std::optional<std::string> ended_at{};
    std::string status{}; // "recording", "finalizing", "done", "failed", "discarded"
    std::string partial{};
    std::optional<std::string> transcript{};
    std::optional<std::string> raw_transcript{};
    std::optional<std::string> destination{};
    std::optional<std::string> destination_ref{};
    std::optional<std::string> model{};
    std::optional<std::string> resolved_model{};
    std::string
        reply_status{}; // "none", "draft", "pending", "done", "failed", "cancelled", "steered", "waiting"
    std::optional<std::string> reply{};
    std::optional<std::string> reply_compact{};
    std::optional<std::string> route{};        // "relay" or "direct"
    std::optional<std::string> client_route{}; // "relay" or "direct"
    double audio_seconds = 0.0;
    std::optional<std::string> received_at{};
    std::optional<std::string> dispatched_at{};
    bool queued = false;
    std::optional<bool> reply_read{};
    bool typed = false;
    bool unheard = false;
    bool cut_short = false;

    friend bool operator==(const Capture&, const Capture&) = default;
};

// One JSON text holding one capture object (a body or an event's data), white space alone around it.
[[nodiscard]] records::Decoded<Capture> read_capture(std::string_view text);
// One JSON text holding an array of capture objects; one unreadable capture fails the whole list.
[[nodiscard]] records::Decoded<std::vector<Capture>> read_captures(std::string_view text);

} // namespace varnel_desktop::api
