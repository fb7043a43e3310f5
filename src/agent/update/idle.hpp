#pragma once
// Whether the computer is idle enough for an update to go in now: no device pairing, request or stream of
// the relay link under way, no capture being recorded or finalized, no reply pending and no approval waiting
// on the local server.
//
//     const auto verdict = update::idle_now(*shared, config.get().server_url);
//     if (const auto* busy = std::get_if<update::Busy>(&verdict)) publish_waiting(busy->why);

#include <string>
#include <string_view>
#include <variant>

namespace varnel_desktop::relay {
class Shared;
}

namespace varnel_desktop::agent::update {

inline constexpr std::string_view recording_in_flight = "Waiting for a recording to finish.";
inline constexpr std::string_view reply_in_flight = "Waiting for your agent to finish its reply.";

struct Idle {};
// Something is under way; the sentence says what.
struct Busy {
    std::string why;
};
// The local server didn't answer; the error of the call that failed.
struct Unreachable {
    std::string error;
};
using Verdict = std::variant<Idle, Busy, Unreachable>;

// The first rule that matches decides: the relay link's work, the server's token proof, its captures, its
// approvals, a capture recording or finalizing, a reply pending, an approval waiting.
Verdict idle_now(const relay::Shared& shared, std::string_view server_url);

} // namespace varnel_desktop::agent::update
