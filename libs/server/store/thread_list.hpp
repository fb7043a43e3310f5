#pragma once
// One row per thread that has a listed capture (one with a transcript), kept up to date by triggers on
// `captures`, so the thread list reads the rows it returns instead of every capture of the history. The
// table and its triggers are added to a database of any earlier layout, and filled from its captures once.

#include "server/store/sqlite.hpp"

#include <string_view>

namespace varnel_server::store {

// Creates the table, its order index and the triggers when missing; fills the table when it was missing.
[[nodiscard]] Sql<void> add_thread_list(Database& db);

// The thread ids of the list: threads with a listed capture not failed that started at or after `cutoff`,
// newest first by the time of their newest listed capture, threads that end at the same time in the order
// of their oldest listed capture.
inline constexpr std::string_view thread_list_all =
    "SELECT thread FROM thread_list WHERE latest_kept >= ?1 "
    "ORDER BY updated_at DESC, first_started, first_rowid LIMIT ?2";
inline constexpr std::string_view thread_list_active =
    "SELECT t.thread FROM thread_list t LEFT JOIN conversations c ON c.id = t.thread "
    "WHERE t.latest_kept >= ?1 AND c.archived_at IS NULL "
    "ORDER BY t.updated_at DESC, t.first_started, t.first_rowid LIMIT ?2";
inline constexpr std::string_view thread_list_archived =
    "SELECT t.thread FROM thread_list t JOIN conversations c ON c.id = t.thread "
    "WHERE t.latest_kept >= ?1 AND c.archived_at IS NOT NULL "
    "ORDER BY t.updated_at DESC, t.first_started, t.first_rowid LIMIT ?2";

} // namespace varnel_server::store
