#pragma once
// The few shapes every store query takes: prepare and bind, run to the end, read each row.

#include "server/store/rows.hpp"
#include "server/store/sqlite.hpp"
#include "server/store/store.hpp"

#include <optional>
#include <string>
#include <vector>

namespace varnel_server::store {

// The captures of the thread whose id is parameter 1; the capture that opened a thread may be stored without
// a thread id, its own id standing for it.
inline constexpr std::string_view thread_match =
    "(conversation_id = ?1 OR (conversation_id IS NULL AND id = ?1))";

template <typename T> [[nodiscard]] Result<T> or_store_error(Sql<T> value) {
    if (!value) {
        return std::unexpected(StoreError::database(std::move(value.error())));
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*value);
    }
}

template <typename... Values>
[[nodiscard]] Result<Statement> prepared(Database& db, std::string_view sql, const Values&... values) {
    auto statement = db.prepare(sql);
    if (!statement) {
        return std::unexpected(StoreError::database(std::move(statement.error())));
    }
    if (auto bound = statement->bind_all(values...); !bound) {
        return std::unexpected(StoreError::database(std::move(bound.error())));
    }
    return std::move(*statement);
}

template <typename... Values>
[[nodiscard]] Result<void> run(Database& db, std::string_view sql, const Values&... values) {
    auto statement = prepared(db, sql, values...);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    return or_store_error(statement->run());
}

// Calls `read` on each row, which gives a Result<void>; the first failure ends the reading.
template <typename Read> [[nodiscard]] Result<void> each_row(Statement& statement, Read&& read) {
    for (;;) {
        auto row = statement.step();
        if (!row) {
            return std::unexpected(StoreError::database(std::move(row.error())));
        }
        if (!*row) {
            return {};
        }
        if (auto done = read(statement); !done) {
            return done;
        }
    }
}

// The value `read` gives of the first row, or none when there is no row.
template <typename T, typename Read>
[[nodiscard]] Result<std::optional<T>> first_row(Statement& statement, Read&& read) {
    auto row = statement.step();
    if (!row) {
        return std::unexpected(StoreError::database(std::move(row.error())));
    }
    if (!*row) {
        return std::optional<T>();
    }
    auto value = read(statement);
    if (!value) {
        return std::unexpected(StoreError::database(std::move(value.error())));
    }
    return std::optional<T>(std::move(*value));
}

[[nodiscard]] Result<std::vector<wire::Capture>> all_captures(Statement& statement);
[[nodiscard]] Result<std::vector<std::string>> first_column_texts(Statement& statement);
// Binds the parameters in order to a statement of our own making.
[[nodiscard]] Result<void> bind_params(Statement& statement, const std::vector<Param>& params);

} // namespace varnel_server::store
