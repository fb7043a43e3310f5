#pragma once
// A thin layer over SQLite's C API that owns what it opens: the connection, prepared statements (bound by
// position, which serves both `?` and `?N` parameters) and deferred transactions. Nothing here is shared
// between threads: the connection is opened without SQLite's own mutex, and its one user serialises access.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace varnel_server::store {

// SQLite's own error text, or our text for a value that could not be read as asked.
struct SqliteError {
    std::string message;
};
template <typename T> using Sql = std::expected<T, SqliteError>;

// A value bound to a parameter of a statement built elsewhere.
using Param = std::variant<std::nullptr_t, std::int64_t, std::string>;

class Database;

// One prepared statement, checked out of its connection's cache and given back, reset, when it goes. It must
// not outlive its `Database`.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    [[nodiscard]] Sql<void> bind(int index, std::nullptr_t);
    [[nodiscard]] Sql<void> bind(int index, std::string_view text);
    [[nodiscard]] Sql<void> bind(int index, std::int64_t value);
    [[nodiscard]] Sql<void> bind(int index, const Param& value);
    [[nodiscard]] Sql<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    [[nodiscard]] Sql<void> bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    template <typename Int>
    requires(std::is_integral_v<Int> && !std::is_same_v<Int, std::int64_t>) Sql<void> bind(int index,
                                                                                           Int value) {
        return bind(index, static_cast<std::int64_t>(value));
    }
    template <typename Value> [[nodiscard]] Sql<void> bind(int index, const std::optional<Value>& value) {
        return value ? bind(index, *value) : bind(index, nullptr);
    }

    // Binds the values to parameters 1, 2, … in order.
    template <typename... Values> [[nodiscard]] Sql<void> bind_all(const Values&... values) {
        int index = 0;
        Sql<void> result;
        ((result = result ? bind(++index, values) : result), ...);
        return result;
    }

    // Runs to the next row: true when one is ready to read, false when the statement is done.
    [[nodiscard]] Sql<bool> step();
    // Runs a statement that returns no rows to its end.
    [[nodiscard]] Sql<void> run();
    // Makes the statement ready to run again; its bindings stay until they are replaced.
    void reset();

    // The current row. Columns are found by name; a value of another storage type than asked for fails.
    int column_count() const;
    std::string_view column_name(int index) const;
    // The index of the named column, or -1.
    int column_index(std::string_view name) const;
    bool is_null(int index) const;
    [[nodiscard]] Sql<std::string> text(int index) const;
    [[nodiscard]] Sql<std::optional<std::string>> optional_text(int index) const;
    [[nodiscard]] Sql<std::int64_t> integer(int index) const;
    [[nodiscard]] Sql<std::optional<std::int64_t>> optional_integer(int index) const;
    // Any value as text, with U+FFFD for bytes that are not UTF-8 (for reports, never for data).
    std::string text_lossy(int index) const;

private:
    friend class Database;
    struct Cache;
    Statement(sqlite3_stmt* handle, std::shared_ptr<Cache> cache, std::string sql);
    SqliteError error() const;
    SqliteError wrong_type(int index, std::string_view wanted) const;

    sqlite3_stmt* handle_;
    std::shared_ptr<Cache> cache_;
    std::string sql_;
};

class Transaction;

class Database {
public:
    // Opens read-write, creating the file when missing, with URI names and no per-connection mutex; sets the
    // busy time-out to 1 s, then WAL journaling and foreign keys in one batch.
    [[nodiscard]] static Sql<Database> open(const std::filesystem::path& file);

    Database(Database&&) noexcept;
    Database& operator=(Database&&) noexcept;
    ~Database();

    // Runs statements separated by semicolons, none of which returns rows that matter.
    [[nodiscard]] Sql<void> execute(std::string_view batch);
    [[nodiscard]] Sql<Statement> prepare(std::string_view sql);
    // Rows changed by the last finished INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    // A deferred transaction, rolled back when it goes without `commit`.
    [[nodiscard]] Sql<Transaction> begin();

private:
    Database(sqlite3* handle);
    SqliteError error() const;

    sqlite3* handle_ = nullptr;
    std::shared_ptr<Statement::Cache> cache_;
};

class Transaction {
public:
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    [[nodiscard]] Sql<void> commit();

private:
    friend class Database;
    explicit Transaction(Database& db) : db_(&db) {}
    Database* db_;
};

} // namespace varnel_server::store
