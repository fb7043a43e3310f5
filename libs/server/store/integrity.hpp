#pragma once
// Checks at start that the database is the one the data folder had: a damaged file, or a database gone while
// its audio or its write-ahead log remain, is refused instead of being started over empty and silent.

#include "server/store/store.hpp"

#include <filesystem>

namespace varnel_server::store {

class Database;

// Before the database is opened: refuses a missing or empty `file` beside audio files in `audio_dir` or a
// non-empty write-ahead log.
[[nodiscard]] Result<void> refuse_lost_database(const std::filesystem::path& file,
                                                const std::filesystem::path& audio_dir);

// After it is opened: SQLite's quick check, refused with what it found unless it finds nothing.
[[nodiscard]] Result<void> quick_check(Database& db);

} // namespace varnel_server::store
