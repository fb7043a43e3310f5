/*
 * Wraps SQLite's C calls so that handles are released by destructors and failures come back as
 * values. A Database hands out a Statement, either from its idle cache or freshly compiled; the
 * caller binds, steps and reads it, and its destructor resets it and offers it back to the cache.
 * The cache is held jointly by the connection and its statements, so a statement can still tell
 * that its connection has closed. Column reads check the storage type before asking SQLite for the
 * value, because asking for another type would convert it silently. A Transaction rolls back
 * unless its commit succeeded.
 */
#include "server/store/sqlite.hpp"

#include "common/text.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <unordered_map>
#include <utility>

namespace varnel_server::store {

// Prepared statements waiting for their next use, by their SQL text. A statement given back while one with
// the same text is already waiting, or after its connection closed, is finalised instead.
struct Statement::Cache {
    // Cleared by the Database destructor. Statements still checked out see it through their shared
    // pointer and finalise themselves instead of returning to a cache nobody will use.
    bool open = true;
    std::unordered_multimap<std::string, sqlite3_stmt*> idle;

    ~Cache() { finalize_all(); }
    void finalize_all() {
        for (auto& [sql, handle] : idle) {
            sqlite3_finalize(handle);
        }
        // Dropping the finalised handles matters because this runs twice, once from the Database
        // destructor and again from ~Cache; the second run must find nothing.
        idle.clear();
    }
};

namespace {

std::string_view storage_name(int type) {
    switch (type) {
    case SQLITE_INTEGER:
        return "integer";
    case SQLITE_FLOAT:
        return "real";
    case SQLITE_TEXT:
        return "text";
    case SQLITE_BLOB:
        return "blob";
    default:
        return "null";
    }
}

} // namespace

// ---- Statement ----

Statement::Statement(sqlite3_stmt* handle, std::shared_ptr<Cache> cache, std::string sql)
    : handle_(handle), cache_(std::move(cache)), sql_(std::move(sql)) {}

// The source is left with a null handle, which makes its destructor return at once; otherwise two
// objects would give back the same handle.
Statement::Statement(Statement&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), cache_(std::move(other.cache_)),
      sql_(std::move(other.sql_)) {}

Statement::~Statement() {
    if (handle_ == nullptr) {
        return;
    }
    // A query left before its last row would otherwise stay active and hold its read transaction
    // open while it waits in the cache.
    sqlite3_reset(handle_);
    // Resetting keeps bindings, so they are cleared separately: the next user of this SQL starts
    // with every parameter NULL and not with the last user's values.
    sqlite3_clear_bindings(handle_);
    if (cache_ && cache_->open && !cache_->idle.contains(sql_)) {
        cache_->idle.emplace(std::move(sql_), handle_);
    } else {
        sqlite3_finalize(handle_);
    }
}

// SQLite keeps one message per connection, that of its latest failed call, so this must be read
// before anything else is run on the connection.
SqliteError Statement::error() const {
    return {sqlite3_errmsg(sqlite3_db_handle(handle_))};
}

SqliteError Statement::wrong_type(int index, std::string_view wanted) const {
    return {fmt::format("column `{}` holds {}, not {}", column_name(index),
                        storage_name(sqlite3_column_type(handle_, index)), wanted)};
}

Sql<void> Statement::bind(int index, std::nullptr_t) {
    if (sqlite3_bind_null(handle_, index) != SQLITE_OK) {
        return std::unexpected(error());
    }
    return {};
}

Sql<void> Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may be
    // gone before the statement is stepped.
    if (sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK) {
        return std::unexpected(error());
    }
    return {};
}

Sql<void> Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(handle_, index, value) != SQLITE_OK) {
        return std::unexpected(error());
    }
    return {};
}

Sql<void> Statement::bind(int index, const Param& value) {
    // Each alternative of the variant picks its own overload above: NULL, integer or text.
    return std::visit([&](const auto& v) { return bind(index, v); }, value);
}

Sql<bool> Statement::step() {
    switch (sqlite3_step(handle_)) {
    case SQLITE_ROW:
        return true;
    case SQLITE_DONE:
        return false;
    default:
        return std::unexpected(error());
    }
}

// Rows that do come are stepped over unread, so a statement that also returns rows still runs to
// its end.
Sql<void> Statement::run() {
    for (;;) {
        auto more = step();
        if (!more) {
            return std::unexpected(std::move(more.error()));
        }
        if (!*more) {
            return {};
        }
    }
}

void Statement::reset() {
    // The result is ignored because sqlite3_reset repeats the error of the last step, which `step`
    // has already returned.
    sqlite3_reset(handle_);
}

int Statement::column_count() const {
    return sqlite3_column_count(handle_);
}

std::string_view Statement::column_name(int index) const {
    const char* name = sqlite3_column_name(handle_, index);
    return name == nullptr ? std::string_view() : std::string_view(name);
}

// Compares names exactly, including case, and the first match wins when a join yields the same
// name twice.
int Statement::column_index(std::string_view name) const {
    for (int i = 0, n = column_count(); i < n; ++i) {
        if (column_name(i) == name) {
            return i;
        }
    }
    return -1;
}

bool Statement::is_null(int index) const {
    return sqlite3_column_type(handle_, index) == SQLITE_NULL;
}

Sql<std::string> Statement::text(int index) const {
    // Checked before the read, since sqlite3_column_text would turn the integer 5 into "5" and
    // hide that the column holds the wrong type. NULL is refused too; optional_text is the way to
    // allow it.
    if (sqlite3_column_type(handle_, index) != SQLITE_TEXT) {
        return std::unexpected(wrong_type(index, "text"));
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(handle_, index));
    // The length comes from SQLite after the text call, so a zero byte inside the value does not
    // cut it short. The string owns its copy, as SQLite's pointer goes stale at the next step or
    // reset.
    std::string value(bytes == nullptr ? "" : bytes, sqlite3_column_bytes(handle_, index));
    if (!varnel::text::is_valid_utf8(value)) {
        return std::unexpected(
            SqliteError{fmt::format("column `{}` holds text that is not UTF-8", column_name(index))});
    }
    return value;
}

Sql<std::optional<std::string>> Statement::optional_text(int index) const {
    if (is_null(index)) {
        return std::optional<std::string>();
    }
    return text(index);
}

Sql<std::int64_t> Statement::integer(int index) const {
    if (sqlite3_column_type(handle_, index) != SQLITE_INTEGER) {
        return std::unexpected(wrong_type(index, "an integer"));
    }
    return sqlite3_column_int64(handle_, index);
}

Sql<std::optional<std::int64_t>> Statement::optional_integer(int index) const {
    if (is_null(index)) {
        return std::optional<std::int64_t>();
    }
    return integer(index);
}

// Has no type check on purpose of its contract: SQLite converts numbers to their text, and NULL
// gives an empty string.
std::string Statement::text_lossy(int index) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(handle_, index));
    return varnel::text::from_bytes_lossy(
        std::string_view(bytes == nullptr ? "" : bytes, sqlite3_column_bytes(handle_, index)));
}

// ---- Database ----

Database::Database(sqlite3* handle) : handle_(handle), cache_(std::make_shared<Statement::Cache>()) {}

Database::Database(Database&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), cache_(std::move(other.cache_)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        // Takes over the old connection and closes it at the end of this block, when this object
        // already holds the new one.
        Database gone(std::move(*this));
        handle_ = std::exchange(other.handle_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Database::~Database() {
    if (cache_) {
        // The order matters: the flag stops later returns, the idle statements are finalised, and
        // then the connection is closed.
        cache_->open = false;
        cache_->finalize_all();
    }
    if (handle_ != nullptr) {
        // A statement still checked out keeps the connection until it is finalised.
        sqlite3_close_v2(handle_);
    }
}

SqliteError Database::error() const {
    return {sqlite3_errmsg(handle_)};
}

Sql<Database> Database::open(const std::filesystem::path& file) {
    sqlite3* handle = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int opened = sqlite3_open_v2(file.c_str(), &handle, flags, nullptr);
    // Owns the handle before the result is looked at, because SQLite usually gives one even when
    // opening fails and it must still be closed. A null handle has no message to ask for, so the
    // code's general text is used then.
    Database db(handle);
    if (opened != SQLITE_OK) {
        return std::unexpected(handle ? db.error() : SqliteError{sqlite3_errstr(opened)});
    }
    sqlite3_extended_result_codes(handle, 1);
    if (sqlite3_busy_timeout(handle, 1000) != SQLITE_OK) {
        return std::unexpected(db.error());
    }
    // Foreign key enforcement belongs to the connection, not the file, so it has to be switched on
    // at each open, and SQLite ignores that switch inside a transaction.
    if (auto set =
            db.execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;");
        !set) {
        return std::unexpected(std::move(set.error()));
    }
    return db;
}

Sql<void> Database::execute(std::string_view batch) {
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    const std::string text(batch);
    char* message = nullptr;
    if (sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        SqliteError failure{message != nullptr ? message : sqlite3_errmsg(handle_)};
        sqlite3_free(message);
        return std::unexpected(std::move(failure));
    }
    return {};
}

// The cache key is the exact SQL text, so a difference in spacing compiles a second statement. A
// handle leaves the cache while in use: preparing the same text again meanwhile compiles another
// one, and of the two the first to go is kept and the second finalised.
Sql<Statement> Database::prepare(std::string_view sql) {
    std::string text(sql);
    if (auto idle = cache_->idle.find(text); idle != cache_->idle.end()) {
        sqlite3_stmt* handle = idle->second;
        cache_->idle.erase(idle);
        return Statement(handle, cache_, std::move(text));
    }
    sqlite3_stmt* handle = nullptr;
    if (sqlite3_prepare_v3(handle_, text.data(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT,
                           &handle, nullptr) != SQLITE_OK) {
        sqlite3_finalize(handle);
        return std::unexpected(error());
    }
    return Statement(handle, cache_, std::move(text));
}

std::int64_t Database::changes() const {
    return sqlite3_changes64(handle_);
}

// Deferred means no lock is taken until the first read or write, so a busy error can come from a
// later statement. SQLite does not nest BEGIN, so a second call before the first ends fails. The
// Transaction points at this object, which must not be moved or destroyed while it lives.
Sql<Transaction> Database::begin() {
    if (auto begun = execute("BEGIN DEFERRED"); !begun) {
        return std::unexpected(std::move(begun.error()));
    }
    return Transaction(*this);
}

// ---- Transaction ----

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
    if (db_ != nullptr) {
        (void)db_->execute("ROLLBACK");
    }
}

Sql<void> Transaction::commit() {
    auto committed = db_->execute("COMMIT");
    if (committed) {
        // Cleared on success alone: a COMMIT that fails, for example because the database is busy,
        // leaves the destructor to roll back. After a success there is no connection left here, so
        // commit must not be called again.
        db_ = nullptr;
    }
    return committed;
}

} // namespace varnel_server::store
