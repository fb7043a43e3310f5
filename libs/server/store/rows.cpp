/*
 * Turns rows of SQLite statements into the records the API shows. For captures, column positions
 * are looked up by name once per prepared statement, and to_capture then uses them for each row of
 * that same statement. One column that does not read refuses the whole row, while a NULL or
 * unknown word in an enumeration column gives a fallback or no value. Nothing here steps a
 * statement, so the caller must have a row ready before reading one.
 */
#include "server/store/rows.hpp"

#include "server/text/cutting.hpp"

#include <cmath>
#include <fmt/format.h>

namespace varnel_server::store {
namespace {

// 16,000 samples a second of 2 bytes each, on one channel.
constexpr double bytes_per_second = 32000.0;

} // namespace

// Needs a prepared statement but no row yet, since column names are known before the first step.
// The positions belong to this statement's own column list, so another query needs its own lookup.
Sql<CaptureColumns> CaptureColumns::of(const Statement& statement) {
    CaptureColumns c{};
    // Pairs each field's address with its column name, so one loop fills them all. A new column
    // needs a field in the struct, a pair here and a read in to_capture; without the pair its
    // index stays 0 and reads the first column.
    const std::pair<int*, std::string_view> wanted[] = {
        {&c.id, "id"},
        {&c.device, "device"},
        {&c.started_at, "started_at"},
        {&c.ended_at, "ended_at"},
        {&c.status, "status"},
        {&c.partial, "partial"},
        {&c.transcript, "transcript"},
        {&c.audio_bytes, "audio_bytes"},
        {&c.audio_deleted, "audio_deleted"},
        {&c.destination, "destination"},
        {&c.destination_ref, "destination_ref"},
        {&c.reply_status, "reply_status"},
        {&c.reply, "reply"},
        {&c.reply_compact, "reply_compact"},
        {&c.conversation_id, "conversation_id"},
        {&c.route, "route"},
        {&c.client_route, "client_route"},
        {&c.received_at, "received_at"},
        {&c.dispatched_at, "dispatched_at"},
        {&c.queued, "queued"},
        {&c.reply_read_at, "reply_read_at"},
        {&c.typed, "typed"},
        {&c.raw_transcript, "raw_transcript"},
        {&c.steered_into, "steered_into"},
        {&c.model, "model"},
        {&c.resolved_model, "resolved_model"},
        {&c.unheard, "unheard"},
        {&c.cut_short, "cut_short"},
    };
    for (const auto& [index, name] : wanted) {
        *index = statement.column_index(name);
        // Stopping here keeps -1 from ever reaching a column read and names the missing column,
        // which a later read could not do.
        if (*index < 0) {
            return std::unexpected(SqliteError{fmt::format("no column named {}", name)});
        }
    }
    return c;
}

double audio_seconds(std::int64_t bytes) {
    // Scaling by 10 around the rounding keeps one decimal: 50,000 bytes are 1.5625 s, which
    // becomes 15.625, then 16, then 1.6.
    return std::round(static_cast<double>(bytes) / bytes_per_second * 10.0) / 10.0;
}

Sql<wire::Capture> to_capture(const Statement& row, const CaptureColumns& c) {
    wire::Capture out;
    // The calls below all run even after a failure, but the reader then ignores what they give, so
    // the error returned is that of the first bad column in this order.
    ColumnReader reader;
    std::optional<std::string> conversation_id;
    std::optional<wire::CaptureStatus> status;
    std::optional<wire::ReplyStatus> reply_status;
    std::optional<std::string> reply_read_at;
    // These flags are stored as integers and read with `integer`, which fails on NULL, so a NULL
    // flag refuses the row instead of counting as false.
    std::int64_t audio_deleted = 0, queued = 0, typed = 0, unheard = 0, cut_short = 0;

    reader.take(row.text(c.id), out.id);
    reader.take(row.optional_text(c.conversation_id), conversation_id);
    reader.take(row.text(c.device), out.device);
    reader.take(row.text(c.started_at), out.started_at);
    reader.take(row.optional_text(c.ended_at), out.ended_at);
    reader.take(stored<wire::CaptureStatus>(row, c.status), status);
    reader.take(row.text(c.partial), out.partial);
    reader.take(row.optional_text(c.transcript), out.transcript);
    reader.take(row.optional_text(c.raw_transcript), out.raw_transcript);
    reader.take(row.integer(c.audio_bytes), out.audio_bytes);
    reader.take(row.integer(c.audio_deleted), audio_deleted);
    reader.take(row.optional_text(c.destination), out.destination);
    reader.take(row.optional_text(c.destination_ref), out.destination_ref);
    reader.take(row.optional_text(c.model), out.model);
    reader.take(row.optional_text(c.resolved_model), out.resolved_model);
    reader.take(stored<wire::ReplyStatus>(row, c.reply_status), reply_status);
    reader.take(row.optional_text(c.reply), out.reply);
    reader.take(row.optional_text(c.reply_compact), out.reply_compact);
    // A route has no fallback word: NULL and an unknown word both leave it without a value.
    reader.take(stored<wire::CaptureRoute>(row, c.route), out.route);
    reader.take(stored<wire::CaptureRoute>(row, c.client_route), out.client_route);
    reader.take(row.optional_text(c.received_at), out.received_at);
    reader.take(row.optional_text(c.dispatched_at), out.dispatched_at);
    reader.take(row.integer(c.queued), queued);
    reader.take(row.optional_text(c.reply_read_at), reply_read_at);
    reader.take(row.integer(c.typed), typed);
    reader.take(row.optional_text(c.steered_into), out.steered_into);
    reader.take(row.integer(c.unheard), unheard);
    reader.take(row.integer(c.cut_short), cut_short);
    if (auto read = reader.result(); !read) {
        return std::unexpected(std::move(read.error()));
    }

    // A capture without a thread id stands for its own thread, the same rule that thread_match
    // applies in SQL.
    out.conversation_id = conversation_id.value_or(out.id);
    // A word this server does not know was reported at start; such a capture shows as failed.
    out.status = status.value_or(wire::CaptureStatus::failed);
    // NULL ends up here too, since `stored` gives no value for NULL just as for an unknown word.
    out.reply_status = reply_status.value_or(wire::ReplyStatus::failed);
    out.audio_seconds = audio_seconds(out.audio_bytes);
    // The byte count stays in the record after deletion, so the length can still be shown while
    // has_audio is false.
    out.has_audio = out.audio_bytes > 0 && audio_deleted == 0;
    out.queued = queued != 0;
    out.reply_read = reply_read_at.has_value();
    out.typed = typed != 0;
    out.unheard = unheard != 0;
    out.cut_short = cut_short != 0;
    return out;
}

Sql<ConversationState> conversation_state_of(const Statement& row) {
    ConversationState state;
    const std::pair<std::optional<std::string>*, std::string_view> columns[] = {
        {&state.archived_at, "archived_at"}, {&state.title, "title"}, {&state.summary, "summary"}};
    // A NULL column leaves its field without a value; a value that is not text fails the whole
    // read.
    for (const auto& [to, name] : columns) {
        auto value = row.optional_text(row.column_index(name));
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        *to = std::move(*value);
    }
    return state;
}

// An empty title or summary counts as absent. With title "" and summary "Plans" the result is
// "Plans"; with no state at all the transcript is used, and an empty transcript gives an empty
// title.
std::string pick_title(const std::optional<ConversationState>& state, std::string_view first_transcript) {
    if (state && state->title && !state->title->empty()) {
        return *state->title;
    }
    if (state && state->summary && !state->summary->empty()) {
        return *state->summary;
    }
    return std::string(text::prefix(first_transcript, 80));
}

} // namespace varnel_server::store
