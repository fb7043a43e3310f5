#pragma once
// How stored rows become the API's records: a capture row as a `Capture`, a thread's stored state, and the
// title a thread shows.

#include "server/store/sqlite.hpp"
#include "server/store/store.hpp"
#include "server/wire.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::store {

// Reads a row's columns into fields and keeps the first failure: the row is refused as a whole when any
// column did not read.
class ColumnReader {
public:
    template <typename T, typename Field> void take(Sql<T> read, Field& to) {
        if (failure_) {
            return;
        }
        if (!read) {
            failure_ = std::move(read.error());
            return;
        }
        to = std::move(*read);
    }
    // The first failure, or nothing when every column read.
    [[nodiscard]] Sql<void> result() {
        if (failure_) {
            return std::unexpected(std::move(*failure_));
        }
        return {};
    }

private:
    std::optional<SqliteError> failure_;
};

// Where each field of a capture row is in a statement's columns, found by name once per statement.
struct CaptureColumns {
    int id, device, started_at, ended_at, status, partial, transcript, audio_bytes, audio_deleted,
        destination, destination_ref, reply_status, reply, reply_compact, conversation_id, route,
        client_route, received_at, dispatched_at, queued, reply_read_at, typed, raw_transcript, steered_into,
        model, resolved_model, unheard, cut_short;

    [[nodiscard]] static Sql<CaptureColumns> of(const Statement& statement);
};

[[nodiscard]] Sql<wire::Capture> to_capture(const Statement& row, const CaptureColumns& columns);

// An enumeration column: none when it is NULL or holds a word the enumeration does not have.
template <wire::WordEnum E> [[nodiscard]] Sql<std::optional<E>> stored(const Statement& row, int column) {
    auto text = row.optional_text(column);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    return *text ? wire::parse<E>(**text) : std::nullopt;
}

// A `conversations` row selected with its columns archived_at, title and summary.
[[nodiscard]] Sql<ConversationState> conversation_state_of(const Statement& row);

// The user's title, else the made summary, else the first 80 characters of the first transcript.
std::string pick_title(const std::optional<ConversationState>& state, std::string_view first_transcript);

// Seconds with one decimal, as the API shows a length of 16 kHz 16-bit mono audio.
double audio_seconds(std::int64_t bytes);

} // namespace varnel_server::store
