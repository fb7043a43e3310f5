// The queries of threads: a thread is the captures sharing a thread key (`conversation_id`, else `id`) plus
// its optional row of `conversations`.

#include "common/time.hpp"
#include "server/store/query.hpp"
#include "server/store/store.hpp"
#include "server/store/thread_list.hpp"

#include <algorithm>
#include <cstdint>

namespace varnel_server::store {
namespace {

// A thread's record from its listed captures (at least one, oldest first) and its stored state.
wire::Conversation build(std::string id, std::vector<wire::Capture> listed,
                         const std::optional<ConversationState>& state) {
    // `listed` must not be empty, since front() and back() are read unchecked; conversation()
    // returns before this call when it has no captures.
    wire::Conversation out;
    out.id = std::move(id);
    // The stored state and the oldest listed transcript are the same two inputs that
    // conversation_title() gives pick_title().
    out.title = pick_title(state, listed.front().transcript.value_or(""));
    const auto& last = listed.back();
    // A newest capture with no end yet counts by its start. The `updated_at` column of
    // `thread_list` is filled by the same rule, so the two must change together or the list order
    // stops matching these times.
    out.updated_at = last.ended_at.value_or(last.started_at);
    // The oldest turn with an agent session is the one later turns continue.
    const auto reference = std::ranges::find_if(
        listed, [](const wire::Capture& c) { return c.destination_ref && !c.destination_ref->empty(); });
    // With sessions "s1" on the second turn and "s2" on the third, "s1" is taken. If that turn
    // names no destination, the newest turn's stands in, but the session reference still comes
    // from the older turn.
    if (reference != listed.end()) {
        out.destination = reference->destination ? reference->destination : last.destination;
        out.destination_ref = reference->destination_ref;
    } else {
        out.destination = last.destination;
    }
    out.archived = state && state->archived_at.has_value();
    // Moved last, because `last` and `reference` point into `listed`.
    out.captures = std::move(listed);
    return out;
}

} // namespace

// Oldest first, with rowid settling equal start times; build() relies on this order for its
// front() and back(). COALESCE drops a NULL transcript as well as an empty one. The triggers of
// `thread_list` apply the same transcript test, so both must change together.
Result<std::vector<wire::Capture>> Store::thread_captures(std::string_view thread_id) {
    return captures("SELECT * FROM captures WHERE " + std::string(thread_match) +
                        " AND COALESCE(transcript, '') != '' ORDER BY started_at, rowid",
                    {std::string(thread_id)});
}

// Gives none for a thread without a listed capture, even when it has a row in `conversations`. The
// reverse, captures without such a row, still gives a thread, one that is not archived.
Result<std::optional<wire::Conversation>> Store::conversation(std::string_view thread_id) {
    auto listed = thread_captures(thread_id);
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    if (listed->empty()) {
        return std::optional<wire::Conversation>();
    }
    auto state = conversation_state(thread_id);
    if (!state) {
        return std::unexpected(std::move(state.error()));
    }
    return std::optional(build(std::string(thread_id), std::move(*listed), *state));
}

namespace {

// The active query left-joins `conversations`, so a thread without a row there has a NULL
// archived_at and counts as active. The archived query needs the row and uses an inner join.
std::string_view thread_list_query(wire::ArchiveFilter filter) {
    switch (filter) {
    case wire::ArchiveFilter::active:
        return thread_list_active;
    case wire::ArchiveFilter::archived:
        return thread_list_archived;
    case wire::ArchiveFilter::all:
        break;
    }
    return thread_list_all;
}

} // namespace

// The cut-off picks threads, not captures: one listed capture that has not failed and started at
// or after `cutoff` brings the thread in with its whole listed history, older and failed turns
// included. The limit is capped because it is bound as a signed integer: a larger one would turn
// negative, which SQLite takes as no limit.
Result<std::vector<wire::Conversation>>
Store::list_conversations(std::string_view cutoff, wire::ArchiveFilter filter, std::size_t limit) {
    // The maintained thread rows give the ids in order; full rows are read only for the threads kept.
    auto statement = prepared(db_, thread_list_query(filter), cutoff,
                              static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    auto order = first_column_texts(*statement);
    if (!order) {
        return std::unexpected(std::move(order.error()));
    }
    std::vector<wire::Conversation> threads;
    threads.reserve(order->size());
    // A thread that cannot be read fails the whole call instead of silently shortening the list.
    for (const auto& id : *order) {
        auto thread = conversation(id);
        if (!thread) {
            return std::unexpected(std::move(thread.error()));
        }
        // The triggers keep a row only for a thread with a listed capture; a thread is never built empty.
        if (*thread) {
            threads.push_back(std::move(**thread));
        }
    }
    return threads;
}

// None means that the thread has no row, which is normal until a title, a summary or an archive
// mark is first set.
Result<std::optional<ConversationState>> Store::conversation_state(std::string_view thread_id) {
    auto statement =
        prepared(db_, "SELECT archived_at, title, summary FROM conversations WHERE id = ?1", thread_id);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    return first_row<ConversationState>(*statement, conversation_state_of);
}

// A thread without a row and one whose archived_at was cleared both answer false.
Result<bool> Store::is_archived(std::string_view thread_id) {
    auto state = conversation_state(thread_id);
    if (!state) {
        return std::unexpected(std::move(state.error()));
    }
    return *state && (*state)->archived_at.has_value();
}

// Reads one transcript instead of the whole thread. Unlike conversation(), it also answers for a
// thread without listed captures, passing an empty transcript to pick_title().
Result<std::string> Store::conversation_title(std::string_view thread_id) {
    auto state = conversation_state(thread_id);
    if (!state) {
        return std::unexpected(std::move(state.error()));
    }
    auto statement = prepared(db_,
                              "SELECT transcript FROM captures WHERE " + std::string(thread_match) +
                                  " AND COALESCE(transcript, '') != '' ORDER BY started_at, rowid LIMIT 1",
                              thread_id);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    auto first = first_row<std::string>(*statement, [](const Statement& row) { return row.text(0); });
    if (!first) {
        return std::unexpected(std::move(first.error()));
    }
    return pick_title(*state, first->value_or(""));
}

// Creates the row when the thread has none. On conflict only the title is replaced, so the summary
// and the archive mark survive; the two setters below keep to their own column in the same way.
Result<void> Store::set_title(std::string_view thread_id, const std::optional<std::string>& title) {
    return run(db_,
               "INSERT INTO conversations (id, title) VALUES (?1, ?2) "
               "ON CONFLICT (id) DO UPDATE SET title = excluded.title",
               thread_id, title);
}

Result<void> Store::set_summary(std::string_view thread_id, std::string_view summary) {
    return run(db_,
               "INSERT INTO conversations (id, summary) VALUES (?1, ?2) "
               "ON CONFLICT (id) DO UPDATE SET summary = excluded.summary",
               thread_id, summary);
}

// Archiving a thread again replaces the earlier time with the current one.
Result<void> Store::set_archived(std::string_view thread_id, bool archived) {
    const std::optional<std::string> at = archived ? std::optional(varnel::time::now_iso()) : std::nullopt;
    return run(db_,
               "INSERT INTO conversations (id, archived_at) VALUES (?1, ?2) "
               "ON CONFLICT (id) DO UPDATE SET archived_at = excluded.archived_at",
               thread_id, at);
}

// Returns the replies whose mark changed, not those asked for: marking a read reply as read again
// leaves it out.
Result<ReadMarks> Store::mark_read(std::string_view thread_id, bool read,
                                   const std::optional<std::vector<std::string>>& capture_ids) {
    // Only replies whose mark changes are taken.
    auto candidates = ids("SELECT id FROM captures WHERE " + std::string(thread_match) +
                              " AND reply_status = 'done' AND reply_read_at IS " +
                              (read ? "NULL" : "NOT NULL") + " ORDER BY started_at, rowid",
                          {std::string(thread_id)});
    if (!candidates) {
        return std::unexpected(std::move(candidates.error()));
    }
    ReadMarks marks;
    // No list means every candidate, while an empty list means none. Ids outside the thread drop
    // out here, and the result keeps the candidates' order: candidates a, b, c with a request for
    // c, a give a, c.
    for (auto& id : *candidates) {
        if (!capture_ids || std::ranges::find(*capture_ids, id) != capture_ids->end()) {
            marks.ids.push_back(std::move(id));
        }
    }
    if (marks.ids.empty()) {
        return marks;
    }

    // Taken once, so the replies marked by one call share the same time.
    const std::optional<std::string> value = read ? std::optional(varnel::time::now_iso()) : std::nullopt;
    auto transaction = db_.begin();
    if (!transaction) {
        return std::unexpected(StoreError::database(std::move(transaction.error())));
    }
    for (const auto& id : marks.ids) {
        if (auto set = run(db_, "UPDATE captures SET reply_read_at = ?1 WHERE id = ?2", value, id); !set) {
            return std::unexpected(std::move(set.error()));
        }
    }
    // The changed captures are read back inside the transaction: a row that cannot be read undoes every mark,
    // so a failure never stands for marks that were in fact changed.
    for (const auto& id : marks.ids) {
        auto capture = get(id);
        if (!capture) {
            return std::unexpected(std::move(capture.error()));
        }
        // A capture that get() does not find is skipped, so `captures` can be shorter than `ids`.
        if (*capture) {
            marks.captures.push_back(std::move(**capture));
        }
    }
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(StoreError::database(std::move(committed.error())));
    }
    return marks;
}

// The ids are read first, because after the deletes no row would tell which audio files belonged
// to the thread.
Result<std::vector<std::string>> Store::delete_conversation(std::string_view thread_id) {
    auto deleted = thread_ids(thread_id);
    if (!deleted) {
        return std::unexpected(std::move(deleted.error()));
    }
    auto transaction = db_.begin();
    if (!transaction) {
        return std::unexpected(StoreError::database(std::move(transaction.error())));
    }
    // Each statement takes the thread id as its only parameter. OR IGNORE lets a thread that is
    // already retired be deleted again. Deleting the captures also fires the trigger that drops
    // the thread's row from `thread_list`, so that table needs no statement here.
    constexpr std::string_view statements[] = {
        "INSERT OR IGNORE INTO handoff_retired (conversation_id) VALUES (?1)",
        "DELETE FROM captures WHERE (conversation_id = ?1 OR (conversation_id IS NULL AND id = ?1))",
        "DELETE FROM conversations WHERE id = ?1",
        "DELETE FROM handoffs WHERE conversation_id = ?1",
        "DELETE FROM handoff_intents WHERE conversation_id = ?1",
        "DELETE FROM agent_selections WHERE scope = ?1",
    };
    for (const auto statement : statements) {
        if (auto done = run(db_, statement, thread_id); !done) {
            return std::unexpected(std::move(done.error()));
        }
    }
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(StoreError::database(std::move(committed.error())));
    }
    // Only now that the rows are gone for good, so a failed commit never leaves rows without their audio.
    remove_audio_after_commit(*deleted);
    return deleted;
}

} // namespace varnel_server::store
