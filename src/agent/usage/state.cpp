/*
 * Turns the usage state into JSON text and back, and keeps that text in a file. Both directions
 * use the day text of day.hpp, so parse accepts what text() writes.
 */
#include "agent/usage/state.hpp"

#include "common/json_fields.hpp"
#include "platform/files/file_text.hpp"
#include "prefs/private_file.hpp"

#include <nlohmann/json.hpp>

namespace varnel_desktop::agent::usage {
namespace json = varnel::json;

std::optional<State> State::parse(std::string_view text) {
    const auto tree = json::parse(text);
    if (!tree) {
        return std::nullopt;
    }
    State state;
    // Null leaves sent_through empty. Any other value that isn't a real date in text fails the
    // field, and with it the whole parse.
    const auto read_sent = [&](const json::Value& value) -> json::Done {
        if (value.is(json::Kind::null)) {
            return {};
        }
        const auto day = value.is(json::Kind::string) ? read_day(value.text) : std::nullopt;
        if (!day) {
            return std::unexpected(json::failure_at(value, "expected a day as YYYY-MM-DD"));
        }
        state.sent_through = *day;
        return {};
    };
    const json::Field fields[] = {{"sentThrough", json::Presence::optional, read_sent}};
    if (!json::read_object(*tree, fields)) {
        return std::nullopt;
    }
    return state;
}

State State::read(const std::filesystem::path& file) {
    const auto text = platform::files::file_text(file, 64 * 1024);
    if (!text) {
        return {};
    }
    // Text that doesn't parse costs no more than sending the window again; the next accepted pass
    // then writes the file anew.
    return parse(*text).value_or(State{});
}

std::string State::text() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // nullptr becomes a JSON null here, so the key is written even when no day is set.
    out["sentThrough"] = sent_through ? nlohmann::ordered_json(text_of(*sent_through)) : nullptr;
    return out.dump();
}

std::expected<void, std::error_code> State::write(const std::filesystem::path& file) const {
    return prefs::write_private(file, text());
}

} // namespace varnel_desktop::agent::usage
