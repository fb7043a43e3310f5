#pragma once
// The server's status records the desktop reads: the speech model's status, which the setup card polls and
// shows whatever it holds, and the destination of a server whose agent is fixed at its start. The records are
// the server's own (libs/api-records).
//
// Usage:
//     const api::SpeechStatus speech = api::read_speech_status(value);
//     if (speech.state == api::SpeechState::ready) { … }
//     auto destinations = api::read_destinations(body);

#include "api-records/server_status.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::json {
struct Value;
}

namespace varnel_desktop::api {

using SpeechStatus = varnel_api_records::ClientSpeechStatus;
using varnel_api_records::DestinationInfo;
using varnel_api_records::SpeechPhase;
using varnel_api_records::SpeechState;

// Never fails: a key of the wrong type is taken as absent, and no state at all is a model still loading.
[[nodiscard]] SpeechStatus read_speech_status(const varnel::json::Value& value);

// GET /destinations' array, read strictly: `id`, `name` and `reachable` are required; unknown keys and those
// the desktop has no use for are skipped.
[[nodiscard]] std::expected<std::vector<DestinationInfo>, std::string>
read_destinations(std::string_view body);

} // namespace varnel_desktop::api
