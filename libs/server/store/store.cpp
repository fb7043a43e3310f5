/*
 * Opens the data directory as a working store, supplies the row-reading helpers that queries
 * share, and manages the audio files kept beside the database. Opening goes from folders to file
 * to connection to content checks, and stops at the first failure. The helpers turn SQLite errors
 * into StoreError and give either a full list or an error. Audio files are named from a capture's
 * id, which must have the form of a UUID before it becomes part of a path. Database rows and audio
 * files are not removed as one step, so files go after the commit.
 */
#include "server/store/store.hpp"

#include "common/log.hpp"
#include "common/private_folder.hpp"
#include "common/text.hpp"
#include "server/store/integrity.hpp"
#include "server/store/migrate.hpp"
#include "server/store/query.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel_server::store {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view database_name = "varnel.db";
}

// A database error carries no path, so it is marked by a fixed word; other kinds start with the
// file or folder concerned.
std::string StoreError::text() const {
    if (kind == Kind::database) {
        return "database: " + message;
    }
    return path.string() + ": " + message;
}

// Checks the form alone: 32 hexadecimal digits in either case with hyphens after 8, 12, 16 and 20
// of them, 36 characters in all. An accepted id holds no slash or dot, which is what lets the
// audio paths below put it straight into a file name.
bool is_uuid(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

namespace {

// The database and its WAL and shared-memory files are the owner's only. SQLite gives the two side files the
// mode of the database file, so that one is made private before SQLite first opens it.
[[nodiscard]] std::expected<void, std::error_code> private_database_file(const fs::path& file) {
    // The mode given here applies just to a file this call creates, and the fchmod below brings an
    // existing one to the same mode.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    const int changed = ::fchmod(fd, 0600);
    // Kept before close, which may overwrite errno. It means something only when fchmod failed.
    const std::error_code error(errno, std::generic_category());
    ::close(fd);
    if (changed != 0) {
        return std::unexpected(error);
    }
    // Side files left from an earlier run keep the mode they had, so they are changed as well; a
    // missing one is normal.
    for (const char* side : {"-wal", "-shm"}) {
        const fs::path side_file = file.string() + side;
        if (::chmod(side_file.c_str(), 0600) != 0 && errno != ENOENT) {
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
    }
    return {};
}

} // namespace

Store::Store(Database db, fs::path data_dir, fs::path audio_dir)
    : db_(std::move(db)), data_dir_(std::move(data_dir)), audio_dir_(std::move(audio_dir)) {}

Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

// A failure at any step returns before a Store exists, and the connection, if already opened,
// closes with its local variable. Folders and an empty database file made on the way stay behind.
Result<Store> Store::open(const fs::path& data_dir) {
    if (auto made = varnel::files::private_folder(data_dir); !made) {
        return std::unexpected(StoreError::file(data_dir, made.error()));
    }
    // The data directory is private already; the audio folder is as well, like every file in it.
    const fs::path audio_dir = data_dir / "audio";
    if (auto made = varnel::files::private_folder(audio_dir); !made) {
        return std::unexpected(StoreError::file(audio_dir, made.error()));
    }
    const fs::path file = data_dir / database_name;
    // Has to come before private_database_file, which creates a missing file: after that, a
    // database that is gone could no longer be told from a new one.
    if (auto lost = refuse_lost_database(file, audio_dir); !lost) {
        return std::unexpected(std::move(lost.error()));
    }
    if (auto made = private_database_file(file); !made) {
        return std::unexpected(StoreError::file(file, made.error()));
    }
    auto db = Database::open(file);
    if (!db) {
        return std::unexpected(StoreError::database(std::move(db.error())));
    }
    // Runs before the migration, so a database that fails this check is not changed by it.
    if (auto checked = quick_check(*db); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    if (auto migrated = migrate(*db); !migrated) {
        return std::unexpected(StoreError::database(std::move(migrated.error())));
    }
    // Rows with unknown words are logged and do not stop the opening; to_capture later gives such
    // a status its fallback.
    auto unknown = unknown_values(*db);
    if (!unknown) {
        return std::unexpected(StoreError::database(std::move(unknown.error())));
    }
    for (const auto& value : *unknown) {
        varnel::log::error("store", "{} {} row(s) have a {} this server doesn't know: {}", value.rows,
                           value.table, value.column, varnel::text::quoted(value.value));
    }
    return Store(std::move(*db), data_dir, audio_dir);
}

// ---- Shared query shapes ----

Result<std::vector<wire::Capture>> all_captures(Statement& statement) {
    // Looked up once before the first step, so a query that lacks a column fails even when it
    // would return no rows.
    auto columns = CaptureColumns::of(statement);
    if (!columns) {
        return std::unexpected(StoreError::database(std::move(columns.error())));
    }
    std::vector<wire::Capture> out;
    // One unreadable row ends the reading and the captures gathered so far are dropped. No rows at
    // all gives an empty list, not an error.
    auto read = each_row(statement, [&](const Statement& row) -> Result<void> {
        auto capture = to_capture(row, *columns);
        if (!capture) {
            return std::unexpected(StoreError::database(std::move(capture.error())));
        }
        out.push_back(std::move(*capture));
        return {};
    });
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return out;
}

// Column 0 must hold text in each row: a NULL or a number there fails the whole list.
Result<std::vector<std::string>> first_column_texts(Statement& statement) {
    std::vector<std::string> out;
    auto read = each_row(statement, [&](const Statement& row) -> Result<void> {
        auto text = row.text(0);
        if (!text) {
            return std::unexpected(StoreError::database(std::move(text.error())));
        }
        out.push_back(std::move(*text));
        return {};
    });
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return out;
}

Result<void> bind_params(Statement& statement, const std::vector<Param>& params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite counts parameters from 1, so params[0] goes to ?1 and params[2] to ?3.
        if (auto bound = statement.bind(static_cast<int>(i + 1), params[i]); !bound) {
            return std::unexpected(StoreError::database(std::move(bound.error())));
        }
    }
    return {};
}

// ---- Audio files ----

Result<fs::path> Store::audio_path(std::string_view id) const {
    // Checked before the path is built, so an id with separators or ".." in it never reaches the
    // file system.
    if (!is_uuid(id)) {
        return std::unexpected(StoreError::file(audio_dir_, "no audio file is named by \"" + std::string(id) +
                                                                "\", which is not a capture id"));
    }
    return audio_dir_ / (std::string(id) + ".pcm");
}

// A second file for the same capture beside the one audio_path names, told apart by its longer
// ending: for an id X, X.pcm and X.previous.pcm.
Result<fs::path> Store::previous_audio_path(std::string_view id) const {
    if (!is_uuid(id)) {
        return std::unexpected(StoreError::file(audio_dir_, "no audio file is named by \"" + std::string(id) +
                                                                "\", which is not a capture id"));
    }
    return audio_dir_ / (std::string(id) + ".previous.pcm");
}

// Removes both files of a capture. A bad id fails on the first path before anything is unlinked,
// but a failed unlink of the first file leaves the second in place.
Result<void> Store::remove_audio(std::string_view id) {
    for (auto path : {audio_path(id), previous_audio_path(id)}) {
        if (!path) {
            return std::unexpected(std::move(path.error()));
        }
        // A file already gone counts as removed, so the call can be repeated after a partial
        // failure.
        if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(StoreError::file(*path, std::error_code(errno, std::generic_category())));
        }
    }
    return {};
}

// Meant for when the rows are already gone for good, since a rollback could not bring an unlinked
// file back. By then there is nothing to undo, so a failure is logged and the remaining ids are
// still handled.
void Store::remove_audio_after_commit(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        // A capture whose id is not a UUID never had an audio file.
        if (!is_uuid(id)) {
            continue;
        }
        if (auto removed = remove_audio(id); !removed) {
            varnel::log::error("store", "audio not removed: {}", removed.error().text());
        }
    }
}

} // namespace varnel_server::store
