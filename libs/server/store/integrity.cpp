/*
 * Guards the start against a lost or damaged database. One check looks only at the files and must
 * run before SQLite opens the database, since opening could create an empty file; the other needs
 * the open database and reads SQLite's own findings.
 */
#include "server/store/integrity.hpp"

#include "server/store/sqlite.hpp"

#include <fmt/format.h>
#include <system_error>
#include <vector>

namespace varnel_server::store {
namespace fs = std::filesystem;

namespace {

// A size that cannot be read, for whatever reason, counts as missing.
bool missing_or_empty(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec || size == 0;
}

// Counts regular files directly in the folder, not in subfolders. A folder that does not exist yet
// gives 0, as on a first start.
std::size_t files_in(const fs::path& folder) {
    std::error_code ec;
    std::size_t count = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        count += it->is_regular_file(ec) ? 1 : 0;
    }
    return count;
}

} // namespace

// A database with any content passes at once. A missing or empty one passes only when neither a
// filled log nor audio lies beside it, which is a fresh start.
Result<void> refuse_lost_database(const fs::path& file, const fs::path& audio_dir) {
    if (!missing_or_empty(file)) {
        return {};
    }
    const fs::path wal = file.string() + "-wal";
    const char* state = fs::exists(file) ? "is empty" : "is missing";
    if (!missing_or_empty(wal)) {
        return std::unexpected(StoreError::file(
            file, fmt::format("the database {} but its write-ahead log {} holds changes; restore the "
                              "database from a backup, or move both away to start afresh",
                              state, wal.string())));
    }
    if (const std::size_t audio = files_in(audio_dir); audio > 0) {
        return std::unexpected(StoreError::file(
            file, fmt::format("the database {} but {} holds {} audio file(s) of earlier recordings; restore "
                              "the database from a backup, or move the audio folder away to start afresh",
                              state, audio_dir.string(), audio)));
    }
    return {};
}

Result<void> quick_check(Database& db) {
    auto statement = db.prepare("PRAGMA quick_check");
    if (!statement) {
        return std::unexpected(StoreError::database(std::move(statement.error())));
    }
    std::vector<std::string> found;
    for (;;) {
        auto row = statement->step();
        if (!row) {
            // SQLite stops the check itself on some damage: that is what it found.
            found.push_back(std::move(row.error().message));
            break;
        }
        if (!*row) {
            break;
        }
        found.push_back(statement->text_lossy(0));
    }
    // A sound database yields exactly one row, "ok". Any other result is damage, and its rows are
    // joined into one message.
    if (found.size() == 1 && found.front() == "ok") {
        return {};
    }
    return std::unexpected(StoreError::database(SqliteError{
        fmt::format("the database is damaged ({}); restore it from a backup", fmt::join(found, "; "))}));
}

} // namespace varnel_server::store
