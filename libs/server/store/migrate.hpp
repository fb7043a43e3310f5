#pragma once
// Bringing a database of any earlier layout up to date, at every start: tables are created when missing and
// columns added when their names are missing. There is no version number and nothing is ever dropped or
// renamed; a back-fill runs only in the start that added its column.

#include "server/store/sqlite.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel_server::store {

// A column's name and its declaration (type, NOT NULL, DEFAULT).
using ColumnDecl = std::pair<std::string_view, std::string_view>;

[[nodiscard]] Sql<void> migrate(Database& db);

// The names of `columns` the table lacked and now has, in list order.
[[nodiscard]] Sql<std::vector<std::string>> add_missing_columns(Database& db, std::string_view table,
                                                                std::span<const ColumnDecl> columns);

// A stored enumeration word this server does not know.
struct UnknownValue {
    std::string value;
    std::string table;
    std::string column;
    std::int64_t rows = 0;
    bool operator==(const UnknownValue&) const = default;
};

// Checks the status, reply status, both route and the usage metric columns; changes nothing.
[[nodiscard]] Sql<std::vector<UnknownValue>> unknown_values(Database& db);

} // namespace varnel_server::store
