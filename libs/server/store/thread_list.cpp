#include "server/store/thread_list.hpp"

#include <fmt/format.h>
#include <string>

namespace varnel_server::store {
namespace {

constexpr std::string_view create_table =
    "CREATE TABLE thread_list (thread TEXT PRIMARY KEY, first_started TEXT NOT NULL, "
    "first_rowid INTEGER NOT NULL, updated_at TEXT NOT NULL, latest_kept TEXT);"
    "CREATE INDEX thread_list_order ON thread_list (updated_at DESC, first_started, first_rowid);";

// The row of the thread whose id is the value `k.thread_key`, from its listed captures (oldest and newest
// by start, then by rowid, as the list orders them) and the start of its newest one that has not failed.
constexpr std::string_view row_of_thread =
    "SELECT k.thread_key, "
    "(SELECT started_at FROM captures WHERE {0} ORDER BY started_at, rowid LIMIT 1), "
    "(SELECT rowid FROM captures WHERE {0} ORDER BY started_at, rowid LIMIT 1), "
    "(SELECT COALESCE(ended_at, started_at) FROM captures WHERE {0} "
    "ORDER BY started_at DESC, rowid DESC LIMIT 1), "
    "(SELECT MAX(started_at) FROM captures WHERE {0} AND status != 'failed')";

constexpr std::string_view listed_of_thread =
    "(conversation_id = k.thread_key OR (conversation_id IS NULL AND id = k.thread_key)) "
    "AND COALESCE(transcript, '') != ''";

constexpr std::string_view insert_row =
    "INSERT INTO thread_list (thread, first_started, first_rowid, updated_at, latest_kept) ";

std::string row_select() {
    return fmt::format(fmt::runtime(row_of_thread), listed_of_thread);
}

// The statements that bring the row of the thread `key` (an expression over NEW or OLD) up to date.
std::string refresh(std::string_view key) {
    return fmt::format(
        "DELETE FROM thread_list WHERE thread = {0}; {1}{2} FROM (SELECT {0} AS thread_key) AS k "
        "WHERE EXISTS (SELECT 1 FROM captures WHERE {3});",
        key, insert_row, row_select(), listed_of_thread);
}

// A change of any other column (audio counts, partial transcripts, replies) leaves the list as it was.
constexpr std::string_view listed_columns = "id, conversation_id, started_at, ended_at, status, transcript";

std::string triggers() {
    constexpr std::string_view new_key = "COALESCE(NEW.conversation_id, NEW.id)";
    constexpr std::string_view old_key = "COALESCE(OLD.conversation_id, OLD.id)";
    return fmt::format(
        "CREATE TRIGGER IF NOT EXISTS thread_list_insert AFTER INSERT ON captures BEGIN {0} END;"
        "CREATE TRIGGER IF NOT EXISTS thread_list_delete AFTER DELETE ON captures BEGIN {1} END;"
        "CREATE TRIGGER IF NOT EXISTS thread_list_update AFTER UPDATE OF {2} ON captures BEGIN {1} {0} END;",
        refresh(new_key), refresh(old_key), listed_columns);
}

[[nodiscard]] Sql<bool> has_table(Database& db) {
    auto statement = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'thread_list'");
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    return statement->step();
}

} // namespace

Sql<void> add_thread_list(Database& db) {
    auto present = has_table(db);
    if (!present) {
        return std::unexpected(std::move(present.error()));
    }
    if (!*present) {
        // Every text here is a constant of this file, never outside input.
        if (auto created = db.execute(create_table); !created) {
            return created;
        }
        const auto fill =
            fmt::format("{}{} FROM (SELECT DISTINCT COALESCE(conversation_id, id) AS thread_key "
                        "FROM captures WHERE COALESCE(transcript, '') != '') AS k",
                        insert_row, row_select());
        if (auto filled = db.execute(fill); !filled) {
            return filled;
        }
    }
    return db.execute(triggers());
}

} // namespace varnel_server::store
