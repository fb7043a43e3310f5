/*
 * Reads captures from JSON in two layers. The inner reader turns one parsed value into a record
 * through a table of fields; the two outer ones take a whole text and hand its value, or each
 * element of its array, to that inner reader. A failure at either layer is passed up in place of a
 * record.
 */
#include "records/capture.hpp"

#include "records/nested.hpp"

namespace varnel_desktop::records {

json::Read<api::Capture> read_capture(const json::Value& value) {
    using json::Presence;
    api::Capture c;
    // Each entry ties a key to a member of `c`, so `c` has to exist before the table and outlive
    // the read that fills it. `replyRead` goes to an optional, which keeps "not sent" apart from
    // false; `queued` and the other plain flags stay false when absent.
    const json::Field fields[] = {
        text("id", c.id),
        text("conversationId", c.conversation_id),
        text("device", c.device, Presence::optional),
        text("startedAt", c.started_at),
        optional_text("endedAt", c.ended_at),
        text("status", c.status),
        text("partial", c.partial),
        optional_text("transcript", c.transcript),
        optional_text("rawTranscript", c.raw_transcript),
        optional_text("destination", c.destination),
        optional_text("destinationRef", c.destination_ref),
        optional_text("model", c.model),
        optional_text("resolvedModel", c.resolved_model),
        text("replyStatus", c.reply_status),
        optional_text("reply", c.reply),
        optional_text("replyCompact", c.reply_compact),
        optional_text("route", c.route),
        optional_text("clientRoute", c.client_route),
        number("audioSeconds", c.audio_seconds, Presence::optional),
        optional_text("receivedAt", c.received_at),
        optional_text("dispatchedAt", c.dispatched_at),
        flag("queued", c.queued, Presence::optional),
        optional_flag("replyRead", c.reply_read),
        flag("typed", c.typed, Presence::optional),
        flag("unheard", c.unheard, Presence::optional),
        flag("cutShort", c.cut_short, Presence::optional),
    };
    // `c` may be partly filled when this fails, so only the error leaves the function.
    if (auto read = json::read_object(value, fields, rules("struct Capture")); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return c;
}

} // namespace varnel_desktop::records

namespace varnel_desktop::api {

records::Decoded<Capture> read_capture(std::string_view text) {
    // The `records::` prefix matters: without it the name would find this namespace's own text
    // reader.
    return records::read_whole(text, [](const varnel::json::Value& v) { return records::read_capture(v); });
}

records::Decoded<std::vector<Capture>> read_captures(std::string_view text) {
    return records::read_whole(text, [](const varnel::json::Value& v) {
        return varnel::json::read_array(
            v, [](const varnel::json::Value& e) { return records::read_capture(e); },
            varnel::json::FoundAs::kind);
    });
}

} // namespace varnel_desktop::api
