#pragma once
// One blocking call per route of the local server that the desktop app and the agent use (the event feed
// and the identity proof aside). Each takes the server's base address as configured and the server token,
// and gives its value or an error text meant for the user: the server's `error` sentence, the answer's
// body, a fixed text of the call, a reader's failure, or the client's own. Each call makes its own client
// (a 10 s limit on the whole call) and keeps nothing.
//
// The token goes out only to an address that proved it holds it (trust.hpp); ids are checked before they
// go into a path (route_call.hpp).
//
// Usage:
//     const auto base = prefs::server_url(prefs);
//     auto sent = api::send_message(base, api::token(), thread, text, std::nullopt);
//     if (!sent) show(sent.error());

#include "api/client.hpp"
#include "api/server_records.hpp"
#include "api/server_status.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::api {

using Token = std::optional<std::string>;

enum class ConversationAction { Archive, Unarchive, Delete };

// Where a typed message was sent from: the place's name and its time, sent as they are.
struct SentFrom {
    std::string place;
    std::string at;
};

// The longest recording `capture_audio` takes in.
inline constexpr std::size_t audio_limit = 536'870'912;

// keep: POST /captures/{id}/send; otherwise DELETE /captures/{id}.
[[nodiscard]] Result<void> draft_action(std::string_view base, const Token& token,
                                        std::string_view capture_id, bool keep);
// POST /captures/{id}/retranscribe; a server without the route says so in its own sentence.
[[nodiscard]] Result<void> retranscribe(std::string_view base, const Token& token,
                                        std::string_view capture_id);
// POST /messages; any error status is "http status: N", whatever the body says.
[[nodiscard]] Result<Sent> send_message(std::string_view base, const Token& token,
                                        const std::optional<std::string>& conversation_id,
                                        std::string_view text, const std::optional<SentFrom>& location);
// GET /captures/{id}/audio: the body's bytes, at most `audio_limit` of them.
[[nodiscard]] Result<std::string> capture_audio(std::string_view base, const Token& token,
                                                std::string_view capture_id);
// GET /captures/{id}/activity.
[[nodiscard]] Result<TurnActivity> turn_activity(std::string_view base, const Token& token,
                                                 std::string_view capture_id);
// POST /captures/{id}/cancel.
[[nodiscard]] Result<void> cancel_capture(std::string_view base, const Token& token,
                                          std::string_view capture_id);
// POST /conversations/{id}/approval, answered as "desktop".
[[nodiscard]] Result<void> answer_approval(std::string_view base, const Token& token,
                                           std::string_view conversation_id, std::string_view approval_id,
                                           std::string_view choice);
// GET /approvals: how many wait; 0 from a server without the route.
[[nodiscard]] Result<std::size_t> approvals_waiting(std::string_view base, const Token& token);
// Archive, unarchive or delete a thread; an error answer's body is the error text, unchanged.
[[nodiscard]] Result<void> conversation_action(std::string_view base, const Token& token,
                                               std::string_view conversation_id, ConversationAction action);
// PATCH /conversations/{id}; an error answer's body is the error text, unchanged.
[[nodiscard]] Result<void> rename_conversation(std::string_view base, const Token& token,
                                               std::string_view conversation_id, std::string_view title);
// GET of a list of captures such as "/captures/unheard"; a path the server doesn't know gives the empty list.
[[nodiscard]] Result<std::vector<Capture>> listed(std::string_view base, const Token& token,
                                                  std::string_view path);
// GET /speech: the speech status, read as `read_speech_status` reads it. A server without the route is asked
// for `/health` instead: its model makes a status ready with that model, and a model still loading (or none
// named) a status with no state, still loading.
[[nodiscard]] Result<SpeechStatus> speech(std::string_view base, const Token& token);
// GET /captures/{id}; none when the server doesn't know it.
[[nodiscard]] Result<std::optional<Capture>> capture(std::string_view base, const Token& token,
                                                     std::string_view capture_id);
// GET /captures.
[[nodiscard]] Result<std::vector<Capture>> captures(std::string_view base, const Token& token);
// POST /conversations/{id}/read; an error answer's body is the error text, unchanged.
[[nodiscard]] Result<void> mark_read(std::string_view base, const Token& token,
                                     std::string_view conversation_id,
                                     const std::vector<std::string>& capture_ids, bool read);

} // namespace varnel_desktop::api
