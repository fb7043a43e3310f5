/*
 * Runs the handoff queries and turns stored JSON text into records and back. Record reads share
 * one path: prepare, take the first column of the first row, parse it and read the record. A
 * missing row is an empty optional, while text that does not decode is an error. Updating or
 * deleting an expected attempt goes through one ownership check that yields the exact stored text,
 * which the statement then repeats in its WHERE clause, so a row changed in between is left alone.
 */
#include "server/handoff/tables/handoff_tables.hpp"

#include "api-records/reading.hpp"
#include "server/store/query.hpp"
#include "server/wire.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace varnel_server::handoff::tables {
namespace json = varnel::json;
using store::Database;
using store::Statement;
using store::StoreError;

namespace {

constexpr std::string_view select_attempt = "SELECT attempt FROM handoffs WHERE conversation_id = ?";

// A stored text that does not decode into its record fails as the value of its column would.
StoreError undecodable(std::string_view why) {
    // The column number is fixed because the texts decoded here come from first_text, which reads
    // column 0.
    return StoreError::database({fmt::format("conversion error in column 0 (text): {}", why)});
}

template <class Record> [[nodiscard]] Result<Record> decoded(const std::string& text) {
    const auto tree = json::parse(text);
    if (!tree) {
        return std::unexpected(undecodable(tree.error().to_string()));
    }
    auto record = varnel_api_records::read_record<varnel_api_records::Served, Record>(*tree);
    if (!record) {
        return std::unexpected(undecodable(record.error().to_string()));
    }
    return std::move(*record);
}

// The first column of the statement's one row as text, if there is a row.
[[nodiscard]] Result<std::optional<std::string>> first_text(Statement& statement) {
    return store::first_row<std::string>(statement, [](const Statement& row) { return row.text(0); });
}

// Three outcomes: an error, an empty optional when no row has the key, or the decoded record.
// Broken text is an error, so a caller does not take a damaged record for an absent one.
template <class Record>
[[nodiscard]] Result<std::optional<Record>> stored_record(Database& db, std::string_view sql,
                                                          std::string_view key) {
    auto statement = store::prepared(db, sql, key);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    auto text = first_text(*statement);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    if (!*text) {
        return std::optional<Record>();
    }
    auto record = decoded<Record>(**text);
    if (!record) {
        return std::unexpected(std::move(record.error()));
    }
    return std::optional<Record>(std::move(*record));
}

// Unordered objects: equal when they hold the same keys with equal values, whatever the order.
nlohmann::json value_of(const Attempt& attempt) {
    // Both sides pass through wire::write, so a key in the stored text that the record does not
    // read cannot make them differ. Array order still counts.
    return nlohmann::json::parse(wire::write(attempt));
}

} // namespace

Result<std::optional<Attempt>> handoff(Store& store, std::string_view conversation_id) {
    return stored_record<Attempt>(store.database(), select_attempt, conversation_id);
}

Result<void> save_handoff(Store& store, std::string_view conversation_id, const Attempt& attempt) {
    // The upsert relies on conversation_id being unique in the table.
    return store::run(store.database(),
                      "INSERT INTO handoffs (conversation_id, attempt) VALUES (?1, ?2) "
                      "ON CONFLICT(conversation_id) DO UPDATE SET attempt = excluded.attempt",
                      conversation_id, wire::write(attempt));
}

Result<std::optional<std::string>> owned_handoff_json(Store& store, std::string_view conversation_id,
                                                      const Attempt& expected) {
    auto statement = store::prepared(store.database(), select_attempt, conversation_id);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    auto text = first_text(*statement);
    // Passes on both an error and a missing row; a missing row counts as not owned.
    if (!text || !*text) {
        return text;
    }
    const auto stored = decoded<Attempt>(**text);
    if (!stored) {
        return std::unexpected(stored.error());
    }
    if (value_of(*stored) != value_of(expected)) {
        return std::optional<std::string>();
    }
    // The text as read, not a fresh writing of the record: the two may differ in white space or
    // key order, and the callers' WHERE clauses compare it as text.
    return text;
}

Result<bool> update_handoff(Store& store, std::string_view conversation_id, const Attempt& expected,
                            const Attempt& replacement) {
    const auto owned = owned_handoff_json(store, conversation_id, expected);
    if (!owned) {
        return std::unexpected(owned.error());
    }
    if (!*owned) {
        return false;
    }
    // If another writer replaces the text after the read above, the comparison with ?2 matches no
    // row and nothing is overwritten.
    auto updated = store::run(store.database(),
                              "UPDATE handoffs SET attempt = ?3 WHERE conversation_id = ?1 AND attempt = ?2",
                              conversation_id, **owned, wire::write(replacement));
    if (!updated) {
        return std::unexpected(std::move(updated.error()));
    }
    // Refers to the UPDATE just run, so no other write on this database may come between. One row
    // means the swap happened, zero that the attempt had changed or gone.
    return store.database().changes() == 1;
}

Result<void> remove_unsubmitted_handoff(Store& store, std::string_view conversation_id,
                                        const Attempt& expected) {
    const auto owned = owned_handoff_json(store, conversation_id, expected);
    if (!owned) {
        return std::unexpected(owned.error());
    }
    // An attempt that is missing or differs is a success with nothing to delete, so a second
    // removal succeeds too.
    if (!*owned) {
        return {};
    }
    return store::run(store.database(), "DELETE FROM handoffs WHERE conversation_id = ?1 AND attempt = ?2",
                      conversation_id, **owned);
}

Result<bool> handoff_retired(Store& store, std::string_view conversation_id) {
    auto statement = store::prepared(store.database(),
                                     "SELECT EXISTS(SELECT 1 FROM handoff_retired WHERE conversation_id = ?)",
                                     conversation_id);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    auto exists =
        store::first_row<std::int64_t>(*statement, [](const Statement& row) { return row.integer(0); });
    if (!exists) {
        return std::unexpected(std::move(exists.error()));
    }
    // EXISTS yields one row holding 0 or 1; the fallback of 0 reads an empty result as not
    // retired.
    return exists->value_or(0) != 0;
}

Result<std::optional<commands::Intent>> handoff_intent(Store& store, std::string_view conversation_id) {
    return stored_record<commands::Intent>(
        store.database(), "SELECT draft FROM handoff_intents WHERE conversation_id = ?", conversation_id);
}

Result<void> save_handoff_intent(Store& store, std::string_view conversation_id,
                                 const std::optional<commands::Intent>& intent) {
    // Removing an absent draft also succeeds, since a DELETE that matches nothing is no error.
    if (!intent) {
        return store::run(store.database(), "DELETE FROM handoff_intents WHERE conversation_id = ?",
                          conversation_id);
    }
    return store::run(store.database(),
                      "INSERT INTO handoff_intents (conversation_id,draft) VALUES (?1,?2) "
                      "ON CONFLICT(conversation_id) DO UPDATE SET draft=excluded.draft",
                      conversation_id, wire::write(*intent));
}

// The table is used as a single row with id 1, which remember_handoff_target inserts or
// overwrites; without that row the result is an empty optional.
Result<std::optional<std::string>> recent_handoff_target(Store& store) {
    auto statement =
        store::prepared(store.database(), "SELECT recent_target_id FROM handoff_preferences WHERE id = 1");
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    return first_text(*statement);
}

Result<void> remember_handoff_target(Store& store, std::string_view target_id) {
    return store::run(store.database(),
                      "INSERT INTO handoff_preferences (id, recent_target_id) VALUES (1, ?1) "
                      "ON CONFLICT(id) DO UPDATE SET recent_target_id=excluded.recent_target_id",
                      target_id);
}

} // namespace varnel_server::handoff::tables
