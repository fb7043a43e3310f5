/*
 * Brings the database's tables and columns up to the present layout, and reports stored words the
 * server does not know. Migration compares the columns a table has with the declared lists, adds
 * what is missing and passes the names of the new captures columns to the back-fill, which uses
 * them to decide what old rows need. It all runs in one transaction, so a layout change and the
 * data change that belongs to it are kept together or not at all. The search for unknown words is
 * separate and only reads.
 */
#include "server/store/migrate.hpp"

#include "common/time.hpp"
#include "server/store/thread_list.hpp"
#include "server/wire.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace varnel_server::store {
namespace {

// The base layout of captures. An existing table is left as it is by IF NOT EXISTS, so a column
// added here would never reach older files; new columns belong at the end of capture_columns,
// which serves new and old files alike.
constexpr std::string_view create_captures = "CREATE TABLE IF NOT EXISTS captures ("
                                             "id TEXT PRIMARY KEY, "
                                             "device TEXT NOT NULL, "
                                             "started_at TEXT NOT NULL, "
                                             "ended_at TEXT, "
                                             "status TEXT NOT NULL, "
                                             "partial TEXT NOT NULL DEFAULT '', "
                                             "transcript TEXT, "
                                             "audio_bytes INTEGER NOT NULL DEFAULT 0, "
                                             "audio_deleted INTEGER NOT NULL DEFAULT 0)";

constexpr std::string_view text = "TEXT";
// SQLite adds a NOT NULL column only with a non-null default, which rows already stored then take:
// here 0.
constexpr std::string_view flag = "INTEGER NOT NULL DEFAULT 0";

// In the order they came; a file made today has exactly this column order.
constexpr ColumnDecl capture_columns[] = {
    {"destination", text},   {"destination_ref", text}, {"reply_status", "TEXT NOT NULL DEFAULT 'none'"},
    {"reply", text},         {"reply_compact", text},   {"conversation_id", text},
    {"route", text},         {"client_route", text},    {"received_at", text},
    {"dispatched_at", text}, {"queued", flag},          {"expected_audio_bytes", "INTEGER"},
    {"reply_read_at", text}, {"typed", flag},           {"raw_transcript", text},
    {"client", text},        {"counted", flag},         {"counted_seconds", flag},
    {"steered_into", text},  {"waited", flag},          {"location_place", text},
    {"location_at", text},   {"audio_chunks", flag},    {"activity", text},
    {"model", text},         {"resolved_model", text},  {"unheard", flag},
    {"reply_retried", flag}, {"cut_short", flag},
};

constexpr ColumnDecl conversation_columns[] = {{"title", text}, {"summary", text}};

// Tables that need no column added afterwards. The CHECK on handoff_preferences allows only id 1,
// so that table holds at most one row.
constexpr std::string_view later_tables[] = {
    "CREATE TABLE IF NOT EXISTS agent_selections (scope TEXT PRIMARY KEY, agent TEXT NOT NULL, "
    "model TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS handoffs (conversation_id TEXT PRIMARY KEY, attempt TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS handoff_retired (conversation_id TEXT PRIMARY KEY)",
    "CREATE TABLE IF NOT EXISTS handoff_intents (conversation_id TEXT PRIMARY KEY, draft TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS handoff_preferences (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "recent_target_id TEXT NOT NULL)",
};

// For a single statement, with or without bound values. The first failure, whether in preparing,
// binding or running, is handed back as it is.
template <typename... Values> Sql<void> run(Database& db, std::string_view sql, const Values&... values) {
    auto statement = db.prepare(sql);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    if (auto bound = statement->bind_all(values...); !bound) {
        return bound;
    }
    return statement->run();
}

// Serves two lists: the columns a table already has, and the columns this start has just added.
bool added(const std::vector<std::string>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

// Each update runs only when its column is new in this start; run again later, it would overwrite
// values recorded since. In a brand new file every column is new, but the table has no rows, so
// nothing changes.
[[nodiscard]] Sql<void> back_fill(Database& db, const std::vector<std::string>& new_columns) {
    // Captures stored before usage counting existed are never counted.
    if (added(new_columns, "counted")) {
        if (auto done = run(db, "UPDATE captures SET counted = 1"); !done) {
            return done;
        }
    }
    if (added(new_columns, "counted_seconds")) {
        // Adding half the divisor makes the whole-number division round to the nearest: 47,999
        // bytes give 63,999 / 32,000 = 1, while 48,000 bytes give 64,000 / 32,000 = 2.
        if (auto done = run(db, "UPDATE captures SET counted_seconds = (audio_bytes + 16000) / ?1",
                            std::int64_t{32000});
            !done) {
            return done;
        }
    }
    // Replies stored before read tracking count as read.
    if (added(new_columns, "reply_read_at")) {
        // All these rows get the same time, that of the migration. Replies in other states keep a
        // null read time.
        if (auto done = run(db, "UPDATE captures SET reply_read_at = ?1 WHERE reply_status = 'done'",
                            varnel::time::now_iso());
            !done) {
            return done;
        }
    }
    if (added(new_columns, "typed")) {
        // Older rows do not say whether they were typed, so a finished capture without any audio
        // bytes is taken to be.
        if (auto done = run(db, "UPDATE captures SET typed = 1 WHERE audio_bytes = 0 AND status = 'done'");
            !done) {
            return done;
        }
    }
    return {};
}

} // namespace

// The table must already exist: for an unknown one the column list comes back empty and the first
// ALTER TABLE fails. On a table that is up to date nothing is altered and the result is empty.
Sql<std::vector<std::string>> add_missing_columns(Database& db, std::string_view table,
                                                  std::span<const ColumnDecl> columns) {
    auto info = db.prepare("SELECT name FROM pragma_table_info(?1)");
    if (!info) {
        return std::unexpected(std::move(info.error()));
    }
    if (auto bound = info->bind(1, table); !bound) {
        return std::unexpected(std::move(bound.error()));
    }
    std::vector<std::string> present;
    // Reads every name before the first ALTER TABLE, so the table does not change under an
    // unfinished read.
    for (;;) {
        auto row = info->step();
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (!*row) {
            break;
        }
        present.push_back(info->text_lossy(0));
    }

    std::vector<std::string> added_names;
    for (const auto& [name, declaration] : columns) {
        if (added(present, name)) {
            continue;
        }
        // Both texts are constants of this file, never outside input.
        if (auto done = db.execute(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, name, declaration));
            !done) {
            return std::unexpected(std::move(done.error()));
        }
        added_names.emplace_back(name);
    }
    return added_names;
}

// The commit is reached only when every step has succeeded. Committing the columns apart from
// their back-fill would be wrong: after a failure in between, the next start would find the
// columns present and never fill them.
Sql<void> migrate(Database& db) {
    auto transaction = db.begin();
    if (!transaction) {
        return std::unexpected(std::move(transaction.error()));
    }
    if (auto done = db.execute(create_captures); !done) {
        return done;
    }
    auto new_columns = add_missing_columns(db, "captures", capture_columns);
    if (!new_columns) {
        return std::unexpected(std::move(new_columns.error()));
    }
    if (auto done = back_fill(db, *new_columns); !done) {
        return done;
    }
    // Not tied to a new column, so it runs at every start; once no row says 'held' it changes
    // nothing.
    if (auto done = run(db, "UPDATE captures SET reply_status = 'draft' WHERE reply_status = 'held'");
        !done) {
        return done;
    }
    // Must follow the adding of columns, because the index uses conversation_id, which the base
    // table lacks.
    if (auto done =
            db.execute("CREATE INDEX IF NOT EXISTS captures_conversation ON captures "
                       "(conversation_id, started_at);"
                       "CREATE TABLE IF NOT EXISTS usage_daily (day TEXT NOT NULL, metric TEXT NOT NULL, "
                       "key TEXT NOT NULL, count INTEGER NOT NULL, PRIMARY KEY (day, metric, key));"
                       "CREATE TABLE IF NOT EXISTS conversations (id TEXT PRIMARY KEY, archived_at TEXT);");
        !done) {
        return done;
    }
    // Needs the conversations table created just above. The returned names are not used, as
    // neither column has a back-fill.
    if (auto done = add_missing_columns(db, "conversations", conversation_columns); !done) {
        return std::unexpected(std::move(done.error()));
    }
    for (const auto statement : later_tables) {
        if (auto done = db.execute(statement); !done) {
            return done;
        }
    }
    // Runs before the commit, so a failure here also keeps the earlier steps from being committed.
    if (auto done = add_thread_list(db); !done) {
        return done;
    }
    return transaction->commit();
}

namespace {

// One column to check, with the words the server knows for it. The struct only views the names and
// words and owns none of them.
struct CheckedColumn {
    std::string_view table;
    std::string_view column;
    std::span<const std::string_view> words;
};

} // namespace

// Gives one entry per unknown word and column, not per row: three captures whose status is 'x'
// yield a single entry with rows = 3. Entries follow the order of the columns below, then that of
// the words.
Sql<std::vector<UnknownValue>> unknown_values(Database& db) {
    const CheckedColumn checked[] = {
        {"captures", "status", wire::Words<wire::CaptureStatus>::list},
        {"captures", "reply_status", wire::Words<wire::ReplyStatus>::list},
        {"captures", "route", wire::Words<wire::CaptureRoute>::list},
        {"captures", "client_route", wire::Words<wire::CaptureRoute>::list},
        {"usage_daily", "metric", wire::Words<wire::UsageMetric>::list},
    };
    std::vector<UnknownValue> unknown;
    // Nulls are left out because several of these columns may be empty. The cast gives a value
    // stored as another type a text form to compare and report.
    for (const auto& [table, column, words] : checked) {
        // Table and column names are constants of this function.
        auto statement = db.prepare(fmt::format("SELECT CAST({1} AS TEXT) AS word, COUNT(*) FROM {0} "
                                                "WHERE {1} IS NOT NULL GROUP BY word ORDER BY word",
                                                table, column));
        if (!statement) {
            return std::unexpected(std::move(statement.error()));
        }
        for (;;) {
            auto row = statement->step();
            if (!row) {
                return std::unexpected(std::move(row.error()));
            }
            if (!*row) {
                break;
            }
            auto word = statement->text_lossy(0);
            // Known words are passed over. The others are reported with the count from the query's
            // second column.
            if (std::ranges::find(words, word) == words.end()) {
                unknown.push_back({std::move(word), std::string(table), std::string(column),
                                   statement->integer(1).value_or(0)});
            }
        }
    }
    return unknown;
}

} // namespace varnel_server::store
