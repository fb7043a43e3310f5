// Daily usage counts, the agent choices, and the bookkeeping of the captures' audio files and sizes.

#include "common/time.hpp"
#include "server/store/query.hpp"
#include "server/store/store.hpp"

#include <chrono>

namespace varnel_server::store {
namespace {

// Whole seconds of 16 kHz 16-bit mono audio, a half second rounded up.
std::int64_t whole_seconds(std::int64_t bytes) {
    // One second is 32000 bytes, and adding half of that before the division rounds to the nearest
    // second: 80000 bytes (2.5 s) give 96000 / 32000 = 3, while 79999 give 2.
    return (bytes + 16000) / 32000;
}

} // namespace

// ---- Usage ----

Result<void> Store::count(wire::UsageMetric metric, std::string_view key, std::int64_t amount) {
    // Zero and negative amounts write nothing, and count_capture() relies on this when a capture
    // has no new seconds.
    if (amount < 1) {
        return {};
    }
    // In the update, the bare `count` is the stored value and `excluded.count` the new amount: 4
    // stored and 3 added make 7. The day is the one on which the call is made, not the one on
    // which a capture started.
    return run(db_,
               "INSERT INTO usage_daily (day, metric, key, count) VALUES (?1, ?2, ?3, ?4) "
               "ON CONFLICT (day, metric, key) DO UPDATE SET count = count + excluded.count",
               varnel::time::today(), std::string(wire::to_string(metric)), key, amount);
}

namespace {

// What the usage counts already hold of a capture, and what they are counted from.
struct UsageState {
    bool counted = false;
    std::int64_t counted_seconds = 0;
    bool typed = false;
    std::optional<std::string> route;
    std::optional<std::string> client;
    std::int64_t audio_bytes = 0;
};

// None when the capture is not stored.
[[nodiscard]] Result<std::optional<UsageState>> usage_state(Database& db, std::string_view id) {
    auto statement = prepared(db,
                              "SELECT counted, counted_seconds, typed, route, client, audio_bytes "
                              "FROM captures WHERE id = ?1",
                              id);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    // The columns are taken by position, so the order of the SELECT and the indexes here must
    // change together. The flags are converted only after the reader reports that the columns were
    // read.
    return first_row<UsageState>(*statement, [](const Statement& row) -> Sql<UsageState> {
        ColumnReader reader;
        UsageState state;
        std::int64_t counted = 0;
        std::int64_t typed = 0;
        reader.take(row.integer(0), counted);
        reader.take(row.integer(1), state.counted_seconds);
        reader.take(row.integer(2), typed);
        reader.take(row.optional_text(3), state.route);
        reader.take(row.optional_text(4), state.client);
        reader.take(row.integer(5), state.audio_bytes);
        if (auto read = reader.result(); !read) {
            return std::unexpected(std::move(read.error()));
        }
        state.counted = counted != 0;
        state.typed = typed != 0;
        return state;
    });
}

} // namespace

// Can be called again as a capture grows: later calls add only the new seconds, and the recording,
// message or client is counted once. The counts and the marks on the capture share one
// transaction, because a count kept without its mark would be added again by the next call.
Result<bool> Store::count_capture(std::string_view id) {
    auto transaction = db_.begin();
    if (!transaction) {
        return std::unexpected(StoreError::database(std::move(transaction.error())));
    }
    auto state = usage_state(db_, id);
    if (!state) {
        return std::unexpected(std::move(state.error()));
    }
    // Nothing has been written yet, so the transaction can end without a commit.
    if (!*state) {
        return false;
    }
    const UsageState& usage = **state;
    // With 64000 bytes the first call adds 2 seconds. Once the capture has 160000 bytes it comes
    // to 5, and the next call adds 5 - 2 = 3. A typed capture has 0 seconds, so it adds none.
    const std::int64_t seconds = usage.typed ? 0 : whole_seconds(usage.audio_bytes);
    const std::string route = usage.route && !usage.route->empty() ? *usage.route : "direct";
    // Only audio that grew since the last count adds seconds.
    if (auto counted = count(wire::UsageMetric::recording_seconds, route, seconds - usage.counted_seconds);
        !counted) {
        return std::unexpected(std::move(counted.error()));
    }
    // max() keeps the counted seconds from going down. If the total fell from 5 to 3 and then rose
    // to 5 again, a lowered mark would count 2 seconds twice.
    if (auto marked = run(
            db_, "UPDATE captures SET counted = 1, counted_seconds = max(counted_seconds, ?1) WHERE id = ?2",
            seconds, id);
        !marked) {
        return std::unexpected(std::move(marked.error()));
    }
    // `usage` was read before the update above, so it still tells whether an earlier call had
    // counted this capture.
    if (!usage.counted) {
        if (auto counted =
                count(usage.typed ? wire::UsageMetric::messages : wire::UsageMetric::recordings, route, 1);
            !counted) {
            return std::unexpected(std::move(counted.error()));
        }
        if (usage.client && !usage.client->empty()) {
            if (auto counted = count(wire::UsageMetric::clients, *usage.client, 1); !counted) {
                return std::unexpected(std::move(counted.error()));
            }
        }
    }
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(StoreError::database(std::move(committed.error())));
    }
    // True only for the first count; a later call that merely added seconds returns false.
    return !usage.counted;
}

// The range is half open: `first_day` is included and `end_day` is not. Days without counts are
// absent from the result, not returned empty.
Result<std::vector<wire::UsageDay>> Store::usage(std::string_view first_day, std::string_view end_day) {
    auto statement = prepared(db_,
                              "SELECT day, metric, key, count FROM usage_daily WHERE day >= ?1 AND day < ?2 "
                              "ORDER BY day, metric, key",
                              first_day, end_day);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    std::vector<wire::UsageDay> days;
    auto read = each_row(*statement, [&](const Statement& row) -> Result<void> {
        auto day = row.text(0);
        auto metric_word = row.text(1);
        auto key = row.text(2);
        auto count = row.integer(3);
        if (!day || !metric_word || !key || !count) {
            const auto& failure = !day           ? day.error()
                                  : !metric_word ? metric_word.error()
                                  : !key         ? key.error()
                                                 : count.error();
            return std::unexpected(StoreError::database(failure));
        }
        // A metric this server does not know was reported at start and is left out.
        const auto metric = wire::parse<wire::UsageMetric>(*metric_word);
        if (!metric) {
            return {};
        }
        // Comparing with the last day alone is enough, because the query orders the rows by day.
        // This comes after the metric check, so a day holding only unknown metrics gets no entry.
        if (days.empty() || days.back().day != *day) {
            days.push_back({std::move(*day), {}});
        }
        days.back().counts.push_back({*metric, std::move(*key), *count});
        return {};
    });
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return days;
}

// ---- Agent choices ----

Result<std::optional<agents::Selection>> Store::agent_selection(std::string_view scope) {
    auto statement = prepared(db_, "SELECT agent, model FROM agent_selections WHERE scope = ?1", scope);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    return first_row<agents::Selection>(*statement, [](const Statement& row) -> Sql<agents::Selection> {
        auto agent = row.text(0);
        if (!agent) {
            return std::unexpected(std::move(agent.error()));
        }
        auto model = row.text(1);
        if (!model) {
            return std::unexpected(std::move(model.error()));
        }
        return agents::Selection{std::move(*agent), std::move(*model)};
    });
}

// Agent and model are replaced together, so a new agent is never left with the model chosen for
// the earlier one.
Result<void> Store::set_agent_selection(std::string_view scope, const agents::Selection& selection) {
    return run(db_,
               "INSERT INTO agent_selections (scope, agent, model) VALUES (?1, ?2, ?3) "
               "ON CONFLICT (scope) DO UPDATE SET agent = excluded.agent, model = excluded.model",
               scope, selection.agent, selection.model);
}

// ---- Audio ----

Result<std::int64_t> Store::prune_audio(std::uint32_t retention_days) {
    using namespace std::chrono;
    // Widening the day count before the multiplication avoids a 32-bit overflow: 50000 days are
    // 4320000000 seconds, more than 32 bits hold.
    const auto now = floor<seconds>(system_clock::now()).time_since_epoch().count();
    const std::int64_t cutoff_seconds = now - static_cast<std::int64_t>(retention_days) * 86400;
    // Time texts have four-digit years: a cut-off before the year 0 cannot be written, so nothing is old
    // enough.
    constexpr std::int64_t year_zero = -62167219200;
    if (cutoff_seconds < year_zero) {
        return 0;
    }
    const auto cutoff = varnel::time::iso(varnel::time::Clock::time_point(seconds(cutoff_seconds)));

    // Only finished captures that are not marked as waited and still have their audio are taken.
    // The start times are compared as text, so the cut-off must be written in the same form as the
    // stored ones.
    auto old = ids("SELECT id FROM captures WHERE audio_deleted = 0 AND waited = 0 AND status = 'done' "
                   "AND started_at < ?1",
                   {cutoff});
    if (!old) {
        return std::unexpected(std::move(old.error()));
    }
    auto transaction = db_.begin();
    if (!transaction) {
        return std::unexpected(StoreError::database(std::move(transaction.error())));
    }
    for (const auto& id : *old) {
        if (auto marked = run(db_, "UPDATE captures SET audio_deleted = 1 WHERE id = ?1", id); !marked) {
            return std::unexpected(std::move(marked.error()));
        }
    }
    // An unheard capture is kept only as long as its audio is.
    if (auto deleted = run(db_, "DELETE FROM captures WHERE unheard = 1 AND audio_deleted = 1"); !deleted) {
        return std::unexpected(std::move(deleted.error()));
    }
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(StoreError::database(std::move(committed.error())));
    }
    // Only now that the rows say so for good, so a failed commit never leaves rows without their audio.
    remove_audio_after_commit(*old);
    // Counts the captures whose audio was pruned, including unheard ones whose rows are now gone.
    return static_cast<std::int64_t>(old->size());
}

// An unknown capture gives 0, so the caller cannot tell it from one without chunks.
Result<std::int64_t> Store::audio_chunks(std::string_view id) {
    auto statement = prepared(db_, "SELECT audio_chunks FROM captures WHERE id = ?1", id);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    auto value = first_row<std::int64_t>(*statement, [](const Statement& row) { return row.integer(0); });
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return value->value_or(0);
}

// An unknown capture gives an empty text, not an error.
Result<std::string> Store::partial(std::string_view id) {
    auto statement = prepared(db_, "SELECT partial FROM captures WHERE id = ?1", id);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    auto value = first_row<std::string>(*statement, [](const Statement& row) { return row.text(0); });
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return value->value_or(std::string());
}

// The difference is NULL while no size is expected, since SQL arithmetic with NULL gives NULL.
Result<std::int64_t> Store::missing_audio_bytes(std::string_view id) {
    auto statement =
        prepared(db_, "SELECT expected_audio_bytes - audio_bytes FROM captures WHERE id = ?1", id);
    if (!statement) {
        return std::unexpected(std::move(statement.error()));
    }
    auto value = first_row<std::optional<std::int64_t>>(
        *statement, [](const Statement& row) { return row.optional_integer(0); });
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    // The outer optional is empty when there is no such capture, the inner one when the difference
    // is NULL; both become 0. With 1000 bytes expected, 600 stored give 400 missing, and 1200
    // stored give -200, raised to 0.
    return std::max<std::int64_t>(0, value->value_or(std::nullopt).value_or(0));
}

// For a capture whose final size is not known: expecting one byte more than is stored makes
// missing_audio_bytes() report 1 until the stored size grows. The NULL test keeps a size that was
// already set.
Result<void> Store::expect_more_audio(std::string_view id) {
    return run(db_,
               "UPDATE captures SET expected_audio_bytes = audio_bytes + 1 "
               "WHERE id = ?1 AND expected_audio_bytes IS NULL",
               id);
}

// Replaces whatever was expected before, including the placeholder that expect_more_audio() sets.
Result<void> Store::set_expected_audio_bytes(std::string_view id, std::int64_t bytes) {
    return run(db_, "UPDATE captures SET expected_audio_bytes = ?1 WHERE id = ?2", bytes, id);
}

} // namespace varnel_server::store
