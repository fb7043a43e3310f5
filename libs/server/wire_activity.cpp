/*
 * Reads a turn's stored activity back from JSON text and decides whether an activity holds
 * anything to keep. `TurnActivity::read` parses the text into a tree, then `read_activity` and
 * `read_step` check it and fill the records. The first error stops the reading and comes back as
 * text, so a caller never gets a half-filled activity.
 */
#include "common/json_fields.hpp"
#include "common/text.hpp"
#include "server/wire.hpp"

namespace varnel_server::wire {
namespace {

namespace json = varnel::json;

// The position in the word list is cast straight to the enumeration, so the list must follow the
// enumerators' values, counted from zero.
template <WordEnum E> json::Read<E> read_word(const json::Value& value) {
    auto index = json::read_word(value, Words<E>::list);
    if (!index) {
        return std::unexpected(std::move(index.error()));
    }
    return static_cast<E>(*index);
}

// A kept step is only ever an object: its keys in any order, each once, others skipped.
[[nodiscard]] json::Read<KeptStep> read_step(const json::Value& value) {
    KeptStep step;
    // Each reader stores into `step` by reference, so this table must not outlive the function.
    const json::Field fields[] = {
        {"kind", json::Presence::required,
         [&](const json::Value& v) { return json::assign(step.kind, read_word<StepKind>(v)); }},
        {"text", json::Presence::required,
         [&](const json::Value& v) { return json::assign(step.text, json::read_string(v)); }},
        {"status", json::Presence::required,
         [&](const json::Value& v) { return json::assign(step.status, read_word<StepStatus>(v)); }},
        {"at", json::Presence::required,
         [&](const json::Value& v) { return json::assign(step.at, json::read_string(v)); }},
    };
    if (auto read = json::read_object(value, fields, {.expected = "struct KeptStep"}); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return step;
}

[[nodiscard]] json::Read<TurnActivity> read_activity(const json::Value& value) {
    TurnActivity activity;
    // Shared by the array and object forms, so both apply the same checks to the values.
    const auto steps = [&](const json::Value& v) {
        return json::assign(activity.steps, json::read_array(v, read_step));
    };
    const auto reply = [&](const json::Value& v) {
        return json::assign(activity.reply, json::read_string(v));
    };

    // The two values in their order are accepted as an array as well.
    if (value.is(json::Kind::array)) {
        // [[],"Done"] reads the same as {"steps":[],"reply":"Done"}; one element or three is an
        // error.
        if (value.elements.size() != 2) {
            return std::unexpected(json::failure_at(
                value, json::invalid_length(value.elements.size(), "struct TurnActivity with 2 elements")));
        }
        // The position, 0 for the steps and 1 for the reply, goes along with the error.
        if (auto read = steps(value.elements[0]); !read) {
            return std::unexpected(std::move(read.error()).under(std::size_t{0}));
        }
        if (auto read = reply(value.elements[1]); !read) {
            return std::unexpected(std::move(read.error()).under(std::size_t{1}));
        }
        return activity;
    }
    const json::Field fields[] = {
        {"steps", json::Presence::required, steps},
        {"reply", json::Presence::required, reply},
    };
    if (auto read = json::read_object(value, fields, {.expected = "struct TurnActivity"}); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return activity;
}

} // namespace

std::expected<TurnActivity, std::string> TurnActivity::read(std::string_view text) {
    const auto tree = json::parse(text);
    if (!tree) {
        return std::unexpected(tree.error().to_string());
    }
    auto activity = read_activity(*tree);
    if (!activity) {
        return std::unexpected(activity.error().to_string());
    }
    // The return type differs from that of `activity`, so without the explicit move the record
    // would be copied.
    return std::move(*activity);
}

std::optional<TurnActivity> TurnActivity::kept(TurnActivity activity, bool keep_reply) {
    // Clearing comes before the emptiness test: with no steps and the reply "Done", the result is
    // nothing if `keep_reply` is false, and the activity if it is true.
    if (!keep_reply) {
        activity.reply.clear();
    }
    // Trimming serves the test only; a reply that is kept retains its white space.
    if (activity.steps.empty() && varnel::text::trim(activity.reply).empty()) {
        return std::nullopt;
    }
    return activity;
}

} // namespace varnel_server::wire
