/*
 * Defines the capture record once for both sides and maps it to JSON. F decides how the status
 * words, the routes and the read mark are held: the server has plain enums and a bool, the desktop
 * has forms that can also say "not known". The layout then decides for each key whether an absent
 * or false value is written and whether a reader needs the key. A new member therefore needs a
 * matching field there to reach the JSON.
 */
#pragma once
// `Capture`: one recording or typed message with its transcript and reply, as the server's answers and feed
// carry it; `ClientCapture` as the desktop holds what it was sent (flavour.hpp).

#include "api-records/flavour.hpp"
#include "api-records/layout.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace varnel_api_records {

template <class F> struct BasicCapture {
    std::string id{};
    std::string conversation_id{};
    std::string device{};
    std::string started_at{};
    std::optional<std::string> ended_at{};
    // Starts as recording on the server, and without a word on the desktop until one is read.
    typename F::template Word<CaptureStatus> status = F::start(CaptureStatus::recording);
    std::string partial{};
    std::optional<std::string> transcript{};
    std::optional<std::string> raw_transcript{};
    std::optional<std::string> destination{};
    std::optional<std::string> destination_ref{};
    std::optional<std::string> model{};
    std::optional<std::string> resolved_model{};
    typename F::template Word<ReplyStatus> reply_status = F::start(ReplyStatus::none);
    std::optional<std::string> reply{};
    std::optional<std::string> reply_compact{};
    // On the desktop two things can be missing here: the route itself, or a word this build knows
    // for it.
    std::optional<typename F::template Word<CaptureRoute>> route{};
    std::optional<typename F::template Word<CaptureRoute>> client_route{};
    double audio_seconds = 0.0;
    std::int64_t audio_bytes = 0;
    bool has_audio = false;
    std::optional<std::string> received_at{};
    std::optional<std::string> dispatched_at{};
    bool queued = false;
    // False at the start on the server; on the desktop it starts empty, which is different from a
    // reply known to be unread.
    typename F::Mark reply_read{};
    bool typed = false;
    std::optional<std::string> steered_into{};
    bool unheard = false;
    bool cut_short = false;

    bool operator==(const BasicCapture&) const = default;
};

using Capture = BasicCapture<Served>;
using ClientCapture = BasicCapture<Client>;

template <class F> constexpr auto layout_of(const BasicCapture<F>*) {
    using C = BasicCapture<F>;
    // A false `unheard` or `cutShort` is left out, and a reader without the key keeps the member's
    // false. Keys marked unread (audioBytes, hasAudio, steeredInto) are for other readers of the
    // JSON, so those members say nothing in a record read back.
    return layout<C>(
        "struct Capture", field("id", &C::id), field("conversationId", &C::conversation_id),
        field("device", &C::device, Write::value, Take::optional), field("startedAt", &C::started_at),
        field("endedAt", &C::ended_at, Write::value, Take::optional), field("status", &C::status),
        field("partial", &C::partial), field("transcript", &C::transcript, Write::value, Take::optional),
        field("rawTranscript", &C::raw_transcript, Write::value, Take::optional),
        field("audioSeconds", &C::audio_seconds, Write::value, Take::optional),
        field("audioBytes", &C::audio_bytes, Write::value, Take::unread),
        field("hasAudio", &C::has_audio, Write::value, Take::unread),
        field("destination", &C::destination, Write::value, Take::optional),
        field("destinationRef", &C::destination_ref, Write::value, Take::optional),
        field("model", &C::model, Write::unless_absent, Take::optional),
        field("resolvedModel", &C::resolved_model, Write::unless_absent, Take::optional),
        field("replyStatus", &C::reply_status), field("reply", &C::reply, Write::value, Take::optional),
        field("replyCompact", &C::reply_compact, Write::value, Take::optional),
        field("route", &C::route, Write::value, Take::optional),
        field("clientRoute", &C::client_route, Write::value, Take::optional),
        field("receivedAt", &C::received_at, Write::value, Take::optional),
        field("dispatchedAt", &C::dispatched_at, Write::value, Take::optional),
        field("queued", &C::queued, Write::value, Take::optional),
        field("replyRead", &C::reply_read, Write::value, Take::optional),
        field("typed", &C::typed, Write::value, Take::optional),
        field("steeredInto", &C::steered_into, Write::unless_absent, Take::unread),
        field("unheard", &C::unheard, Write::when_true, Take::optional),
        field("cutShort", &C::cut_short, Write::when_true, Take::optional));
}

} // namespace varnel_api_records
