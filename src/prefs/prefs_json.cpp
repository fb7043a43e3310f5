/*
 * Turns the settings text into a record and back. Reading parses the text into a tree, lets a
 * table of fields write straight into a Prefs, then copies the remaining top-level keys into
 * other_keys. Writing builds an ordered tree from the record, appends the kept keys and dumps it.
 * Both directions ask known_keys which keys belong to the record, so known_keys, record_fields and
 * document have to name the same keys: one missing from known_keys would also be kept as a foreign
 * key.
 */
#include "prefs/prefs_json.hpp"

#include "common/json_fields.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace varnel_desktop::prefs {
namespace json = varnel::json;

namespace {

// Indexed by the enum's value in both directions, so the order has to match the enumerators:
// "dark" is at index 2, which is Appearance::dark. A new enumerator needs its word at the same
// position.
constexpr std::array<std::string_view, 3> appearance_words = {"system", "light", "dark"};
// Tied to KeepAwake in the same way: "never" is at index 2.
constexpr std::array<std::string_view, 3> keep_awake_words = {"on_ac", "always", "never"};

// The record's keys, in their order.
constexpr std::array<std::string_view, 20> known_keys = {
    "appearance",         "theme",
    "server_url",         "relay_enabled",
    "relay_url",          "relay_token",
    "relay_account",      "keep_awake",
    "share_usage",        "share_location",
    "start_at_login",     "auto_update",
    "crash_reports_auto", "crash_reports_asked",
    "sidebar_hidden",     "sidebar_width",
    "handoff_width",      "window",
    "setup_hidden",       "login_item_explained",
};

bool is_known(std::string_view key) {
    return std::find(known_keys.begin(), known_keys.end(), key) != known_keys.end();
}

// Any JSON number, rounded to the nearest 32-bit float; one beyond the 32-bit range is refused, since it
// could only be written back as null.
[[nodiscard]] json::Read<float> read_f32(const json::Value& value) {
    if (!value.is(json::Kind::number)) {
        return std::unexpected(json::failure_at(value, json::invalid_type(json::found(value), "f32")));
    }
    // The number is held as one of several types, and the visit converts whichever it is.
    const float rounded = std::visit([](auto number) { return static_cast<float>(number); }, value.number);
    // The largest finite float is about 3.4e38, so 1e39 turns into infinity and is refused here,
    // whereas 0.1 is merely rounded.
    if (!std::isfinite(rounded)) {
        return std::unexpected(json::failure_at(value, json::invalid_value(json::found(value), "an f32")));
    }
    return rounded;
}

// A string, or null for none.
[[nodiscard]] json::Read<std::optional<std::string>> read_optional_string(const json::Value& value) {
    if (value.is(json::Kind::null)) {
        return std::optional<std::string>();
    }
    return json::read_string(value);
}

// Makes a field reader that stores the index of the matched word as the enum value. It captures
// both arguments by reference, so the target and the word list must outlive the returned function;
// the lists here are constants of the file. An unknown word leaves the target unchanged.
template <class Enum, std::size_t N>
std::function<json::Done(const json::Value&)> into_word(Enum& to,
                                                        const std::array<std::string_view, N>& words) {
    return [&to, &words](const json::Value& value) -> json::Done {
        auto index = json::read_word(value, words);
        if (!index) {
            return std::unexpected(std::move(index.error()));
        }
        to = static_cast<Enum>(*index);
        return {};
    };
}

// Null means signed out. Otherwise the fields fill a local account, which is handed out only once
// the whole object has read well, so a half-read account never reaches the record.
[[nodiscard]] json::Read<std::optional<RelayAccount>> read_account(const json::Value& value) {
    if (value.is(json::Kind::null)) {
        return std::optional<RelayAccount>();
    }
    RelayAccount account;
    // The entries refer to the members of the local account, so it has to be declared before them
    // and stay in place until read_object returns.
    const json::Field fields[] = {
        {"mac_id", json::Presence::required, json::into(account.mac_id, json::read_string)},
        {"email", json::Presence::optional, json::into(account.email, read_optional_string)},
        {"account_url", json::Presence::required, json::into(account.account_url, json::read_string)},
    };
    if (auto read = json::read_object(value, fields, {.expected = "struct RelayAccount"}); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return account;
}

// Works as read_account does: null gives none, and the four numbers are required. A window without
// its width is therefore an error, not a window of width 0, and that error fails the whole record.
[[nodiscard]] json::Read<std::optional<SavedWindow>> read_window(const json::Value& value) {
    if (value.is(json::Kind::null)) {
        return std::optional<SavedWindow>();
    }
    SavedWindow window;
    const json::Field fields[] = {
        {"x", json::Presence::required, json::into(window.x, read_f32)},
        {"y", json::Presence::required, json::into(window.y, read_f32)},
        {"width", json::Presence::required, json::into(window.width, read_f32)},
        {"height", json::Presence::required, json::into(window.height, read_f32)},
        {"display", json::Presence::optional, json::into(window.display, read_optional_string)},
    };
    if (auto read = json::read_object(value, fields, {.expected = "struct SavedWindow"}); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return window;
}

// A kept value as a JSON value of its own: every member in its order, a repeated key's later value in the
// place of its first.
nlohmann::ordered_json kept_value(const json::Value& value) {
    switch (value.kind) {
    case json::Kind::null:
        return nullptr;
    case json::Kind::boolean:
        return value.boolean;
    case json::Kind::number:
        // Passes the number on in the type it was parsed to, so an integer stays an integer and is
        // not written back with a fraction.
        return std::visit([](auto number) { return nlohmann::ordered_json(number); }, value.number);
    case json::Kind::string:
        return value.text;
    case json::Kind::array: {
        auto out = nlohmann::ordered_json::array();
        for (const auto& element : value.elements) {
            out.push_back(kept_value(element));
        }
        return out;
    }
    case json::Kind::object: {
        auto out = nlohmann::ordered_json::object();
        for (const auto& member : value.members) {
            // Assigning by key is what merges repeats: {"a": 1, "b": 2, "a": 3} becomes {"a": 3,
            // "b": 2}.
            out[member.key] = kept_value(member.value);
        }
        return out;
    }
    }
    // Gives null should the kind match no case above.
    return nullptr;
}

// Pairs each key with a reader that writes into the given record. The entries hold references to
// its members, so the record must outlive the table and not be moved while the table is in use.
// Every key is optional, which lets a file with fewer keys load; a key that is absent leaves its
// member as it was.
std::vector<json::Field> record_fields(Prefs& p) {
    using json::Presence;
    const auto optional = Presence::optional;
    return {
        {"appearance", optional, into_word(p.appearance, appearance_words)},
        {"theme", optional, json::into(p.theme, json::read_string)},
        {"server_url", optional, json::into(p.server_url, json::read_string)},
        {"relay_enabled", optional, json::into(p.relay_enabled, json::read_bool)},
        {"relay_url", optional, json::into(p.relay_url, json::read_string)},
        {"relay_token", optional, json::into(p.relay_token, json::read_string)},
        {"relay_account", optional, json::into(p.relay_account, read_account)},
        {"keep_awake", optional, into_word(p.keep_awake, keep_awake_words)},
        {"share_usage", optional, json::into(p.share_usage, json::read_bool)},
        {"share_location", optional, json::into(p.share_location, json::read_bool)},
        {"start_at_login", optional, json::into(p.start_at_login, json::read_bool)},
        {"auto_update", optional, json::into(p.auto_update, json::read_bool)},
        {"crash_reports_auto", optional, json::into(p.crash_reports_auto, json::read_bool)},
        {"crash_reports_asked", optional, json::into(p.crash_reports_asked, json::read_bool)},
        {"sidebar_hidden", optional, json::into(p.sidebar_hidden, json::read_bool)},
        {"sidebar_width", optional, json::into(p.sidebar_width, read_f32)},
        {"handoff_width", optional, json::into(p.handoff_width, read_f32)},
        {"window", optional, json::into(p.window, read_window)},
        {"setup_hidden", optional, json::into(p.setup_hidden, json::read_bool)},
        {"login_item_explained", optional, json::into(p.login_item_explained, json::read_bool)},
    };
}

// Adds the position to a field's error; a parse failure goes out in its own words instead.
std::string failure_text(const json::FieldError& error) {
    return fmt::format("{} at line {} column {}", error.to_string(), error.position.line,
                       error.position.column);
}

} // namespace

std::expected<Prefs, std::string> read_prefs(std::string_view text) {
    const auto tree = json::parse(text);
    if (!tree) {
        return std::unexpected(tree.error().to_string());
    }
    Prefs prefs;
    // Files written before these two keys existed belong to users who had no need of them.
    prefs.setup_hidden = true;
    prefs.login_item_explained = true;
    // The two values above are set before the fields run, so that a false in the file still
    // overrides them.
    const auto fields = record_fields(prefs);
    if (auto read = json::read_object(*tree, fields, {.expected = "struct Prefs"}); !read) {
        return std::unexpected(failure_text(read.error()));
    }
    // Runs only after the record's own fields have read well. Top-level repeats of a foreign key
    // are merged as in kept_value: the first place, the last value.
    for (const auto& member : tree->members) {
        if (!is_known(member.key)) {
            (*prefs.other_keys)[member.key] = kept_value(member.value);
        }
    }
    return prefs;
}

namespace {

// The double whose shortest form is the 32-bit value's shortest form, so the writer prints those digits.
double written_f32(float value) {
    // Goes through text because widening alone exposes the rounding: 0.1F as a double prints as
    // 0.10000000149011612, but its shortest form "0.1" parses to the double that prints as 0.1.
    // For 300.0F the text is "300", which parses to 300.0.
    std::array<char, 64> digits{};
    const auto shortest = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    double out = value;
    std::from_chars(digits.data(), shortest.ptr, out);
    return out;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    // None is written as null, which read_optional_string turns back into none, so the key is
    // there either way.
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json account_value(const std::optional<RelayAccount>& account) {
    if (!account) {
        return nullptr;
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["mac_id"] = account->mac_id;
    out["email"] = optional_text(account->email);
    out["account_url"] = account->account_url;
    return out;
}

nlohmann::ordered_json window_value(const std::optional<SavedWindow>& window) {
    if (!window) {
        return nullptr;
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["x"] = written_f32(window->x);
    out["y"] = written_f32(window->y);
    out["width"] = written_f32(window->width);
    out["height"] = written_f32(window->height);
    out["display"] = optional_text(window->display);
    return out;
}

// The ordered tree keeps the order of insertion, so the order of these assignments is the order in
// the file.
nlohmann::ordered_json document(const Prefs& p) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["appearance"] = to_string(p.appearance);
    out["theme"] = p.theme;
    out["server_url"] = p.server_url;
    out["relay_enabled"] = p.relay_enabled;
    out["relay_url"] = p.relay_url;
    out["relay_token"] = p.relay_token;
    out["relay_account"] = account_value(p.relay_account);
    out["keep_awake"] = to_string(p.keep_awake);
    out["share_usage"] = p.share_usage;
    out["share_location"] = p.share_location;
    out["start_at_login"] = p.start_at_login;
    out["auto_update"] = p.auto_update;
    out["crash_reports_auto"] = p.crash_reports_auto;
    out["crash_reports_asked"] = p.crash_reports_asked;
    out["sidebar_hidden"] = p.sidebar_hidden;
    out["sidebar_width"] = written_f32(p.sidebar_width);
    out["handoff_width"] = written_f32(p.handoff_width);
    out["window"] = window_value(p.window);
    out["setup_hidden"] = p.setup_hidden;
    out["login_item_explained"] = p.login_item_explained;
    // Kept keys come after the record's fields. One that stood between two fields in the file
    // moves to the end on the next save, but the kept keys hold their order among themselves.
    for (const auto& [key, value] : p.other_keys->items()) {
        // A record field of the same name wins: the file never holds a key twice.
        if (!is_known(key)) {
            out[key] = value;
        }
    }
    return out;
}

} // namespace

std::string_view to_string(Appearance appearance) {
    // A value outside the enumerators makes at() throw std::out_of_range instead of reading past
    // the table.
    return appearance_words.at(static_cast<std::size_t>(appearance));
}

std::string_view to_string(KeepAwake keep_awake) {
    return keep_awake_words.at(static_cast<std::size_t>(keep_awake));
}

std::optional<std::string> prefs_text(const Prefs& prefs) {
    try {
        // The strict handler throws a type_error at text that isn't UTF-8, which is caught below
        // and becomes none. The false leaves non-ASCII characters as they are instead of escaping
        // them.
        return document(prefs).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::ordered_json::type_error&) {
        return std::nullopt;
    }
}

} // namespace varnel_desktop::prefs
