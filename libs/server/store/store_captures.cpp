// The queries of single captures: writing, reading, reopening a capture sent again, and the repairs after a
// restart.

#include "common/time.hpp"
#include "server/store/query.hpp"
#include "server/store/store.hpp"

#include <fmt/format.h>

namespace varnel_server::store {
namespace {

using varnel::time::now_iso;

// Shared by fail_interrupted and fail_pending_replies. It is stored as the reply text, so the
// capture's own transcript stays as it was.
constexpr std::string_view restart_failure = "[error] server restarted before the reply arrived";

// The waited rule: a capture that had to wait keeps the mark while its reply is pending.
constexpr std::string_view waited_rule(int status_param) {
    // The number is the position at which the calling statement binds its new reply status; a
    // mismatch would test some other value, such as an id. SQLite reads the old row on the
    // right-hand side, so `THEN waited` keeps the earlier mark. Example: going waiting, pending,
    // done gives 1, 1, 0, while going straight to pending from an unmarked row stays 0.
    switch (status_param) {
    case 1:
        return "waited = CASE ?1 WHEN 'waiting' THEN 1 WHEN 'pending' THEN waited ELSE 0 END";
    case 2:
        return "waited = CASE ?2 WHEN 'waiting' THEN 1 WHEN 'pending' THEN waited ELSE 0 END";
    default:
        // Serves position 3 and also any number without a case of its own, so a statement that
        // binds the status elsewhere needs a new case here.
        return "waited = CASE ?3 WHEN 'waiting' THEN 1 WHEN 'pending' THEN waited ELSE 0 END";
    }
}

std::string word(wire::ReplyStatus status) {
    return std::string(wire::to_string(status));
}

// No route becomes SQL NULL, not an empty word.
std::optional<std::string> route_word(std::optional<wire::CaptureRoute> route) {
    if (!route) {
        return std::nullopt;
    }
    return std::string(wire::to_string(*route));
}

// One capture column the pipeline sets by itself; the statement comes from this closed set only.
std::string_view set_column_sql(CaptureColumn column) {
    // Each statement takes the value as ?1 and the id as ?2, because set_capture binds them in
    // that order whatever the column is.
    switch (column) {
    case CaptureColumn::status:
        return "UPDATE captures SET status = ?1 WHERE id = ?2";
    case CaptureColumn::partial:
        return "UPDATE captures SET partial = ?1 WHERE id = ?2";
    case CaptureColumn::steered_into:
        return "UPDATE captures SET steered_into = ?1 WHERE id = ?2";
    }
    // Reached only by a value outside the enum; the three named columns all return above.
    return {};
}

} // namespace

// ---- Writing ----

Result<void> Store::create(std::string_view id, std::string_view device, std::string_view started_at,
                           const std::optional<std::string>& conversation_id, bool typed) {
    // OR IGNORE makes a repeated create for the same id harmless: the first row stays as it is and
    // the call still succeeds. Without a conversation id the capture starts its own thread, since
    // COALESCE then takes ?1: capture A without a thread gets conversation_id A, with thread T it
    // gets T. `started_at` comes from the caller, `received_at` from this machine's clock.
    return run(db_,
               "INSERT OR IGNORE INTO captures (id, device, started_at, status, conversation_id, "
               "received_at, typed) "
               "VALUES (?1, ?2, ?3, 'recording', COALESCE(?4, ?1), ?5, ?6)",
               id, device, started_at, conversation_id, now_iso(), typed ? 1 : 0);
}

Result<void> Store::create_message(std::string_view id, std::string_view device, std::string_view started_at,
                                   const std::optional<std::string>& conversation_id, std::string_view text) {
    auto transaction = db_.begin();
    if (!transaction) {
        return std::unexpected(StoreError::database(std::move(transaction.error())));
    }
    // create and finish run on the same connection, so both writes fall inside the transaction
    // opened above. A failure in either one returns before the commit.
    if (auto created = create(id, device, started_at, conversation_id, true); !created) {
        return created;
    }
    // A typed message is complete at once: this moves the row from 'recording' to 'done' before
    // anyone can see it as a recording in progress, so list_unfinished never picks it up.
    if (auto finished = finish(id, text); !finished) {
        return finished;
    }
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(StoreError::database(std::move(committed.error())));
    }
    return {};
}

// The final text is written to `partial` as well, so a reader of the running transcript gets the
// same words as a reader of the final one. An id without a row matches nothing, which SQLite does
// not treat as an error; the same holds for the other single-row updates here.
Result<void> Store::finish(std::string_view id, std::string_view transcript) {
    return run(
        db_,
        "UPDATE captures SET status = 'done', transcript = ?1, partial = ?1, ended_at = ?2, unheard = 0 "
        "WHERE id = ?3",
        transcript, now_iso(), id);
}

// The transcript is empty on purpose, and unheard = 1 is what tells this capture from an empty
// one: purge_empty skips it and unheard_captures lists it.
Result<void> Store::finish_unheard(std::string_view id) {
    return run(
        db_,
        "UPDATE captures SET status = 'done', transcript = '', partial = '', ended_at = ?1, unheard = 1 "
        "WHERE id = ?2",
        now_iso(), id);
}

// The reason takes the transcript's place behind a fixed prefix, so "no model" is stored as
// "[error] no model". `partial` is not touched, so the words recognised before the failure are
// still there.
Result<void> Store::fail(std::string_view id, std::string_view reason) {
    return run(
        db_,
        "UPDATE captures SET status = 'failed', transcript = ?1, ended_at = ?2, unheard = 0 WHERE id = ?3",
        "[error] " + std::string(reason), now_iso(), id);
}

Result<void> Store::set_capture(std::string_view id, CaptureColumn column, std::string_view value) {
    return run(db_, set_column_sql(column), value, id);
}

// The cleaned text replaces both the final and the running transcript, while the text before
// cleaning is kept in `raw_transcript`. Status and end time do not change, so this can follow
// finish.
Result<void> Store::set_cleaned(std::string_view id, std::string_view cleaned, std::string_view original) {
    return run(db_, "UPDATE captures SET transcript = ?1, partial = ?1, raw_transcript = ?2 WHERE id = ?3",
               cleaned, original, id);
}

Result<void> Store::set_dispatch(std::string_view id, std::string_view destination,
                                 const std::optional<std::string>& destination_ref, wire::ReplyStatus status,
                                 const std::optional<std::string>& reply,
                                 const std::optional<std::string>& reply_compact) {
    // Destination, reply and status change in one statement, so no reader sees a new reply beside
    // an old destination. Clearing `reply_read_at` makes the new reply unread. The status is bound
    // as ?3, which is why the waited rule is asked for position 3.
    return run(db_,
               "UPDATE captures SET destination = ?1, destination_ref = ?2, reply_status = ?3, reply = ?4, "
               "reply_compact = ?5, reply_read_at = NULL, " +
                   std::string(waited_rule(3)) + " WHERE id = ?6",
               destination, destination_ref, word(status), reply, reply_compact, id);
}

Result<void> Store::set_undispatched(std::string_view id, wire::ReplyStatus status,
                                     const std::optional<std::string>& reply,
                                     const std::optional<std::string>& reply_compact) {
    // The counterpart of set_dispatch for a capture that went to no agent. With the status
    // 'waiting', the cleared destination is what puts it in waiting_unconnected_ids and not in
    // waiting_connected_ids. The status is ?1 here, and the waited rule must match.
    return run(
        db_,
        "UPDATE captures SET destination = NULL, destination_ref = NULL, reply_status = ?1, reply = ?2, "
        "reply_compact = ?3, reply_read_at = NULL, " +
            std::string(waited_rule(1)) + " WHERE id = ?4",
        word(status), reply, reply_compact, id);
}

Result<void> Store::set_reply_status(std::string_view id, wire::ReplyStatus status) {
    // Changes the status and the waited mark together but leaves the reply text, its read mark and
    // the destination alone. The id is ?1 and the status ?2, the reverse of most updates here.
    return run(db_,
               "UPDATE captures SET reply_status = ?2, " + std::string(waited_rule(2)) + " WHERE id = ?1", id,
               word(status));
}

Result<void> Store::freeze_agent(std::string_view id, const agents::Selection& selection) {
    // The `model IS NULL` condition makes the first stored choice final: once a row has a model, a
    // later call matches no row and changes neither agent nor model.
    return run(db_, "UPDATE captures SET destination = ?1, model = ?2 WHERE id = ?3 AND model IS NULL",
               selection.agent, selection.model, id);
}

Result<void> Store::set_dispatched(std::string_view id) {
    return run(db_, "UPDATE captures SET dispatched_at = ?1 WHERE id = ?2", now_iso(), id);
}

Result<void> Store::mark_queued(std::string_view id) {
    return run(db_, "UPDATE captures SET queued = 1 WHERE id = ?1", id);
}

Result<void> Store::set_cut_short(std::string_view id, bool cut_short) {
    return run(db_, "UPDATE captures SET cut_short = ?1 WHERE id = ?2", cut_short ? 1 : 0, id);
}

Result<void> Store::set_activity(std::string_view id, const std::optional<wire::TurnActivity>& activity) {
    // No activity is stored as NULL, which activity() later serves as the empty record, not as a
    // missing capture.
    const std::optional<std::string> text = activity ? std::optional(wire::write(*activity)) : std::nullopt;
    return run(db_, "UPDATE captures SET activity = ?1 WHERE id = ?2", text, id);
}

Result<void> Store::set_routes(std::string_view id, wire::CaptureRoute route,
                               std::optional<wire::CaptureRoute> client_route,
                               const std::optional<std::string>& client) {
    // The two client values are treated differently: a missing `client` keeps the stored one
    // through COALESCE, while a missing `client_route` overwrites the stored one with NULL.
    return run(
        db_, "UPDATE captures SET route = ?1, client_route = ?2, client = COALESCE(?3, client) WHERE id = ?4",
        std::string(wire::to_string(route)), route_word(client_route), client, id);
}

Result<void> Store::set_location(std::string_view id, const traits::Location& location) {
    return run(db_, "UPDATE captures SET location_place = ?1, location_at = ?2 WHERE id = ?3", location.place,
               location.at, id);
}

Result<void> Store::add_chunk(std::string_view id, std::int64_t bytes) {
    // The sums are made inside SQL, so no caller has to read the totals first. Example: 9600 bytes
    // in 3 chunks plus a chunk of 3200 gives 12800 bytes in 4.
    return run(
        db_,
        "UPDATE captures SET audio_bytes = audio_bytes + ?1, audio_chunks = audio_chunks + 1 WHERE id = ?2",
        bytes, id);
}

namespace {

// Adds every entry's totals in one transaction; the first failing entry returns before the commit,
// so the entries before it are not kept either. Two entries for the same recording simply add up,
// and an entry for an id without a row counts nothing.
[[nodiscard]] Result<void> count_chunks(Database& db, std::span<const AddedChunks> added) {
    auto transaction = db.begin();
    if (!transaction) {
        return std::unexpected(StoreError::database(std::move(transaction.error())));
    }
    for (const auto& chunks : added) {
        if (auto counted = run(db,
                               "UPDATE captures SET audio_bytes = audio_bytes + ?1, "
                               "audio_chunks = audio_chunks + ?2 WHERE id = ?3",
                               chunks.bytes, chunks.count, chunks.id);
            !counted) {
            return counted;
        }
    }
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(StoreError::database(std::move(committed.error())));
    }
    return {};
}

} // namespace

Result<void> Store::add_chunks_unsynced(std::span<const AddedChunks> added) {
    // Only this commit skips its wait for the disk; every other one waits as the connection says.
    auto setting = prepared(db_, "PRAGMA synchronous");
    if (!setting) {
        return std::unexpected(std::move(setting.error()));
    }
    auto level = first_row<std::int64_t>(*setting, [](const Statement& row) { return row.integer(0); });
    if (!level) {
        return std::unexpected(std::move(level.error()));
    }
    const std::int64_t was = level->value_or(2);
    // At OFF or NORMAL there is nothing to relax, and setting NORMAL on a connection that is OFF
    // would make it stricter. The same test guards the restore below.
    if (was > 1) {
        // SQLite does not let the level change inside a transaction, so this must come before
        // count_chunks begins its own, and callers must not hold one open.
        if (auto relaxed = db_.execute("PRAGMA synchronous = NORMAL"); !relaxed) {
            return std::unexpected(StoreError::database(std::move(relaxed.error())));
        }
    }
    // The outcome is kept, not returned at once, because the level has to be restored after a
    // failed count too; otherwise later commits would go on without waiting for the disk.
    auto counted = count_chunks(db_, added);
    if (was > 1) {
        if (auto restored = db_.execute(fmt::format("PRAGMA synchronous = {}", was)); !restored) {
            return std::unexpected(StoreError::database(std::move(restored.error())));
        }
    }
    return counted;
}

Result<void> Store::set_audio_size(std::string_view id, std::int64_t bytes) {
    // Sets the total outright where add_chunk adds to it. The chunk count goes back to 0, so
    // chunks that arrive later are counted from there.
    return run(db_, "UPDATE captures SET audio_bytes = ?1, audio_chunks = 0 WHERE id = ?2", bytes, id);
}

Result<void> Store::set_resolved_model(std::string_view id, std::string_view model) {
    return run(db_, "UPDATE captures SET resolved_model = ?1 WHERE id = ?2", model, id);
}

Result<void> Store::delete_capture(std::string_view id) {
    // Removes the row only. Audio files are the caller's task, and purge_empty shows the order:
    // rows first, files after the commit.
    return run(db_, "DELETE FROM captures WHERE id = ?1", id);
}

// ---- Reading ----

Result<std::optional<wire::Capture>> Store::get(std::string_view id) {
    auto found = captures("SELECT * FROM captures WHERE id = ?1", {std::string(id)});
    if (!found) {
        return std::unexpected(std::move(found.error()));
    }
    // A missing row is a successful answer with nothing in it; the error side is kept for database
    // failures.
    if (found->empty()) {
        return std::optional<wire::Capture>();
    }
    return std::optional(std::move(found->front()));
}

Result<std::vector<wire::Capture>> Store::list_unfinished() {
    // The rowid settles ties between captures with the same start time, so the order is the same
    // on each call.
    return captures(
        "SELECT * FROM captures WHERE status IN ('recording', 'finalizing') ORDER BY started_at, rowid");
}

Result<std::optional<wire::TurnActivity>> Store::activity(std::string_view id) {
    auto statement = prepared(db_, "SELECT activity FROM captures WHERE id = ?1", id);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    // There are two levels of optional here: the outer one is empty when there is no row, the
    // inner one when the row's activity is NULL. The checks below must keep them apart, since only
    // the first means that the capture does not exist.
    auto stored = first_row<std::optional<std::string>>(
        *statement, [](const Statement& row) { return row.optional_text(0); });
    if (!stored) {
        return std::unexpected(std::move(stored.error()));
    }
    if (!*stored) {
        return std::optional<wire::TurnActivity>();
    }
    // What does not read as an activity is served as the empty one.
    const auto& text = **stored;
    if (!text) {
        return std::optional(wire::TurnActivity{});
    }
    // Text that does not parse falls back to the empty record, so one bad value does not make the
    // capture unreadable.
    return std::optional(wire::TurnActivity::read(*text).value_or(wire::TurnActivity{}));
}

Result<std::optional<traits::Location>> Store::location(std::string_view id) {
    auto statement = prepared(db_, "SELECT location_place, location_at FROM captures WHERE id = ?1", id);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    auto row = first_row<std::optional<traits::Location>>(
        *statement, [](const Statement& r) -> Sql<std::optional<traits::Location>> {
            auto place = r.optional_text(0);
            auto at = r.optional_text(1);
            if (!place) {
                return std::unexpected(std::move(place.error()));
            }
            if (!at) {
                return std::unexpected(std::move(at.error()));
            }
            // A location needs both its place and its time; a row with just one of them counts as
            // having none.
            if (!*place || !*at) {
                return std::nullopt;
            }
            return traits::Location{std::move(**place), std::move(**at)};
        });
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    // Folds the two empty cases, no row and no stored location, into one empty answer.
    return row->value_or(std::nullopt);
}

Result<bool> Store::waited(std::string_view id) {
    auto statement = prepared(db_, "SELECT waited FROM captures WHERE id = ?1", id);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    auto value = first_row<std::int64_t>(*statement, [](const Statement& row) { return row.integer(0); });
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    // A capture that does not exist has not waited.
    return value->value_or(0) != 0;
}

Result<std::optional<std::string>> Store::latest_ref(std::string_view thread_id,
                                                     std::string_view destination) {
    // Finds the reference of the thread's newest capture sent to this destination, so a follow-up
    // can join it. Captures without a reference are passed over: if the newest has none and the
    // one before it has "r1", the answer is "r1". The thread id is bound first for `thread_match`,
    // so the destination has to be ?2.
    auto statement = prepared(db_,
                              "SELECT destination_ref FROM captures WHERE " + std::string(thread_match) +
                                  " AND destination = ?2 AND destination_ref IS NOT NULL "
                                  "ORDER BY started_at DESC, rowid DESC LIMIT 1",
                              thread_id, destination);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    return first_row<std::string>(*statement, [](const Statement& row) { return row.text(0); });
}

// The query text is run as given, so it must be the program's own; values from outside belong in
// `params`, where they are bound and never read as SQL.
Result<std::vector<std::string>> Store::ids(std::string_view query, const std::vector<Param>& params) {
    auto statement = prepared(db_, query);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    if (auto bound = bind_params(*statement, params); !bound) {
        return std::unexpected(std::move(bound.error()));
    }
    return first_column_texts(*statement);
}

// Works like ids, but reads whole rows, so the query has to select every column of `captures`; a
// shorter list would not fit the row reader.
Result<std::vector<wire::Capture>> Store::captures(std::string_view query, const std::vector<Param>& params) {
    auto statement = prepared(db_, query);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    if (auto bound = bind_params(*statement, params); !bound) {
        return std::unexpected(std::move(bound.error()));
    }
    return all_captures(*statement);
}

Result<std::vector<std::string>> Store::interrupted_ids() {
    // These three conditions are the state in which fail_pending_replies leaves the replies worth
    // another try, so that repair has to run first. A reply that is pending in normal running,
    // with no restart behind it, still has reply_retried = 0 and is not picked up.
    return ids("SELECT id FROM captures WHERE reply_status = 'pending' AND reply_retried = 1 AND waited = 0 "
               "ORDER BY started_at, rowid");
}

Result<std::vector<std::string>> Store::waiting_unconnected_ids() {
    // COALESCE lets NULL and the empty text both count as no agent. waiting_connected_ids uses the
    // exact opposite test, so each waiting capture is in one of the two lists and never in both.
    return ids("SELECT id FROM captures WHERE reply_status = 'waiting' AND COALESCE(destination, '') = '' "
               "ORDER BY started_at, rowid");
}

Result<std::vector<std::string>> Store::waiting_connected_ids() {
    return ids("SELECT id FROM captures WHERE reply_status = 'waiting' AND COALESCE(destination, '') != '' "
               "ORDER BY started_at, rowid");
}

Result<std::vector<std::string>> Store::waiting_ids_for(std::string_view agent) {
    return ids(
        "SELECT id FROM captures WHERE reply_status = 'waiting' AND destination = ? ORDER BY started_at",
        {Param(std::string(agent))});
}

Result<std::vector<std::string>> Store::thread_ids(std::string_view thread_id) {
    return ids("SELECT id FROM captures WHERE " + std::string(thread_match), {std::string(thread_id)});
}

Result<std::vector<wire::Capture>> Store::failed_with_audio(std::int64_t limit) {
    // Both audio conditions are needed: `audio_bytes` can still show the old size after the audio
    // was deleted, and a capture that failed before its first chunk has no bytes at all.
    return captures(
        "SELECT * FROM captures WHERE status = 'failed' AND audio_deleted = 0 AND audio_bytes > 0 "
        "ORDER BY started_at DESC, rowid DESC LIMIT ?1",
        {limit});
}

Result<std::vector<wire::Capture>> Store::unheard_captures(std::int64_t limit) {
    return captures("SELECT * FROM captures WHERE unheard = 1 ORDER BY started_at DESC, rowid DESC LIMIT ?1",
                    {limit});
}

Result<std::vector<wire::Capture>> Store::latest_captures(std::int64_t limit) {
    return captures("SELECT * FROM captures ORDER BY started_at DESC, rowid DESC LIMIT ?1", {limit});
}

// ---- Reopening ----

namespace {

// The column numbers follow the order of the SELECT in reopen, so a column added or moved there
// must be moved here too.
[[nodiscard]] Sql<Fragment> fragment_of(const Statement& row) {
    Fragment f;
    ColumnReader reader;
    std::int64_t unheard = 0;
    reader.take(row.text(0), f.status);
    reader.take(row.optional_text(1), f.transcript);
    reader.take(row.optional_text(2), f.raw_transcript);
    reader.take(row.text(3), f.partial);
    reader.take(row.integer(4), f.audio_bytes);
    reader.take(row.integer(5), f.audio_chunks);
    reader.take(row.optional_text(6), f.ended_at);
    reader.take(row.text(7), f.reply_status);
    reader.take(row.optional_text(8), f.reply_read_at);
    reader.take(row.optional_text(9), f.received_at);
    reader.take(row.optional_text(10), f.dispatched_at);
    reader.take(row.optional_text(11), f.steered_into);
    reader.take(row.optional_text(12), f.activity);
    reader.take(row.integer(13), unheard);
    // Read errors are gathered by the reader and checked once here, before the half-filled
    // fragment can leave the function.
    if (auto read = reader.result(); !read) {
        return std::unexpected(std::move(read.error()));
    }
    f.unheard = unheard != 0;
    return f;
}

} // namespace

// Hands out the old values and resets the row in one transaction, so the fragment is exactly what
// the reset wiped. With `keep_audio`, a row of 48000 bytes in 12 chunks keeps both numbers;
// without it both become 0. Only the counts change here, no file is touched.
Result<std::optional<Fragment>> Store::reopen(std::string_view id, bool keep_audio) {
    auto transaction = db_.begin();
    if (!transaction) {
        return std::unexpected(StoreError::database(std::move(transaction.error())));
    }
    std::optional<Fragment> fragment;
    {
        // The inner block ends the SELECT's statement before the row is updated and the
        // transaction committed.
        auto statement =
            prepared(db_,
                     "SELECT status, transcript, raw_transcript, partial, audio_bytes, audio_chunks, "
                     "ended_at, reply_status, reply_read_at, received_at, dispatched_at, steered_into, "
                     "activity, unheard FROM captures WHERE id = ?1",
                     id);
        if (!statement) {
            return std::unexpected(std::move(statement.error()));
        }
        auto read = first_row<Fragment>(*statement, fragment_of);
        if (!read) {
            return std::unexpected(std::move(read.error()));
        }
        fragment = std::move(*read);
    }
    // Nothing was written for an unknown id, so there is nothing to commit.
    if (!fragment) {
        return std::optional<Fragment>();
    }
    if (auto reset =
            run(db_,
                "UPDATE captures SET status = 'recording', transcript = NULL, raw_transcript = NULL, "
                "partial = '', audio_bytes = CASE WHEN ?1 THEN audio_bytes ELSE 0 END, "
                "audio_chunks = CASE WHEN ?1 THEN audio_chunks ELSE 0 END, ended_at = NULL, "
                "reply_status = 'none', reply_read_at = NULL, received_at = ?2, dispatched_at = NULL, "
                "steered_into = NULL, activity = NULL, waited = 0, unheard = 0, reply_retried = 0 "
                "WHERE id = ?3",
                keep_audio ? 1 : 0, now_iso(), id);
        !reset) {
        return std::unexpected(std::move(reset.error()));
    }
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(StoreError::database(std::move(committed.error())));
    }
    return fragment;
}

Result<void> Store::put_back(std::string_view id, const Fragment& f) {
    // Writes all fourteen fields back in a single statement, so the row is never half old and half
    // new. A field added to Fragment needs its column here, in reopen's SELECT and in fragment_of.
    return run(db_,
               "UPDATE captures SET status = ?1, transcript = ?2, raw_transcript = ?3, partial = ?4, "
               "audio_bytes = ?5, audio_chunks = ?6, ended_at = ?7, reply_status = ?8, reply_read_at = ?9, "
               "received_at = ?10, dispatched_at = ?11, steered_into = ?12, activity = ?13, unheard = ?14 "
               "WHERE id = ?15",
               f.status, f.transcript, f.raw_transcript, f.partial, f.audio_bytes, f.audio_chunks, f.ended_at,
               f.reply_status, f.reply_read_at, f.received_at, f.dispatched_at, f.steered_into, f.activity,
               f.unheard ? 1 : 0, id);
}

// ---- Repairs after a restart ----

Result<void> Store::fail_interrupted(std::string_view id) {
    // The check for 'pending' protects a reply that has settled in the meantime: it is left as it
    // is and not overwritten by the failure text.
    return run(db_,
               "UPDATE captures SET reply_status = 'failed', reply = ?1, waited = 0 "
               "WHERE id = ?2 AND reply_status = 'pending'",
               restart_failure, id);
}

Result<std::int64_t> Store::fail_pending_replies() {
    // Sorts the replies left pending by a restart into three groups: back to waiting, failed, or
    // one more try. The order matters, because each step takes its rows out of 'pending' and the
    // next sees only what remains. One transaction keeps a second restart from finding the sorting
    // half done.
    auto transaction = db_.begin();
    if (!transaction) {
        return std::unexpected(StoreError::database(std::move(transaction.error())));
    }
    // A reply that had waited for an agent before it was sent goes back to waiting.
    if (auto done =
            run(db_,
                "UPDATE captures SET reply_status = 'waiting', reply = ?1, reply_compact = ?2, waited = 1 "
                "WHERE reply_status = 'pending' AND waited = 1",
                "Saved, will send once the agent can take it. The computer restarted while sending it again; "
                "it goes by itself.",
                "Saved. It goes once the agent can take it");
        !done) {
        return std::unexpected(std::move(done.error()));
    }
    // Fails what cannot be sent again: replies that already had their extra try, captures whose
    // own text is not done, and handoffs.
    if (auto done = run(db_,
                        "UPDATE captures SET reply_status = 'failed', reply = ?1, waited = 0 "
                        "WHERE reply_status = 'pending' AND (reply_retried = 1 OR status != 'done' "
                        "OR COALESCE(destination, '') = 'handoff')",
                        restart_failure);
        !done) {
        return std::unexpected(std::move(done.error()));
    }
    // Must be read right here, since SQLite reports only the latest statement's count and the next
    // update would replace it.
    const std::int64_t failed = db_.changes();
    // The rest are sent once more after start-up.
    if (auto done = run(db_, "UPDATE captures SET reply_retried = 1 WHERE reply_status = 'pending'"); !done) {
        return std::unexpected(std::move(done.error()));
    }
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(StoreError::database(std::move(committed.error())));
    }
    return failed;
}

Result<std::int64_t> Store::purge_empty() {
    // A missing transcript and one of spaces only both count as empty. SQLite's trim strips just
    // spaces by default, so a lone line break is not empty. Recordings in progress and failed
    // captures are left out by the status.
    auto empty = ids("SELECT id FROM captures WHERE status = 'done' AND trim(COALESCE(transcript, '')) = '' "
                     "AND unheard = 0");
    if (!empty) {
        return std::unexpected(std::move(empty.error()));
    }
    if (empty->empty()) {
        return 0;
    }
    auto transaction = db_.begin();
    if (!transaction) {
        return std::unexpected(StoreError::database(std::move(transaction.error())));
    }
    // The rows go one by one but inside one transaction, so an error on any of them keeps them
    // all, and their audio has not been touched yet.
    for (const auto& id : *empty) {
        if (auto deleted = delete_capture(id); !deleted) {
            return std::unexpected(std::move(deleted.error()));
        }
    }
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(StoreError::database(std::move(committed.error())));
    }
    // Only now that the rows are gone for good, so a failed commit never leaves rows without their audio.
    remove_audio_after_commit(*empty);
    // Counts the captures found empty; an audio file that could not be removed does not lower the
    // number.
    return static_cast<std::int64_t>(empty->size());
}

} // namespace varnel_server::store
