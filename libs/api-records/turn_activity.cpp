/*
 * Reads a stored turn in two stages, first text to JSON tree and then tree to record, giving
 * either failure as plain text, and decides what of a turn is kept.
 */
#include "api-records/turn_activity.hpp"

#include "api-records/reading.hpp"
#include "common/text.hpp"

namespace varnel_api_records {

template <> std::expected<TurnActivity, std::string> TurnActivity::read(std::string_view text) {
    const auto tree = json::parse(text);
    if (!tree) {
        return std::unexpected(tree.error().to_string());
    }
    auto activity = read_record<Served, TurnActivity>(*tree);
    if (!activity) {
        return std::unexpected(activity.error().to_string());
    }
    return std::move(*activity);
}

template <> std::optional<TurnActivity> TurnActivity::kept(TurnActivity activity, bool keep_reply) {
    if (!keep_reply) {
        activity.reply.clear();
    }
    // Any step is enough to keep the turn, even with its reply cleared. Trimming serves only this
    // test; a kept reply retains its spaces.
    if (activity.steps.empty() && varnel::text::trim(activity.reply).empty()) {
        return std::nullopt;
    }
    return activity;
}

} // namespace varnel_api_records
