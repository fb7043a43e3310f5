/*
 * Turns a crash record into JSON and back. Writing goes through an ordered tree that leaves out
 * empty optional fields; reading checks the whole object for repeated and required keys before it
 * fills a record member by member. A missing optional field reads as empty, so leaving it out
 * loses nothing. One bad member discards the whole record, so a caller gets a complete record or
 * none.
 */
#include "diagnostics/crash_record/crash.hpp"

#include "common/json_reader.hpp"

#include <array>
#include <nlohmann/json.hpp>

namespace varnel_desktop::diagnostics::crash_record {
namespace {

// The order matters to `read_member`, which pairs positions 1 to 6 with its own list of text
// fields; "at" and "frames" are not texts and stand outside that range.
constexpr std::array<std::string_view, 8> keys{"at",     "process",  "kind",    "appVersion",
                                               "signal", "location", "summary", "frames"};

bool read_text(const varnel::json::Value& value, std::string& out) {
    if (!value.is(varnel::json::Kind::string)) {
        return false;
    }
    out = value.text;
    return true;
}

// A bad element leaves the earlier ones in `out`; that does no harm here, as `crash_from_json`
// then drops the record being filled.
bool read_frames(const varnel::json::Value& value, std::vector<std::string>& out) {
    if (!value.is(varnel::json::Kind::array)) {
        return false;
    }
    for (const auto& element : value.elements) {
        if (!element.is(varnel::json::Kind::string)) {
            return false;
        }
        out.push_back(element.text);
    }
    return true;
}

bool read_member(const varnel::json::Member& member, Crash& crash) {
    const auto& value = member.value;
    if (member.key == "at") {
        // `number` can be looked at on a value of any kind, so the kind is checked as well. A
        // number not held as an unsigned 64-bit integer is refused rather than converted.
        const auto* at = std::get_if<std::uint64_t>(&value.number);
        if (!value.is(varnel::json::Kind::number) || at == nullptr) {
            return false;
        }
        crash.at = *at;
        return true;
    }
    if (member.key == "frames") {
        return read_frames(value, crash.frames);
    }
    std::string* const texts[] = {&crash.process, &crash.kind,     &crash.app_version,
                                  &crash.signal,  &crash.location, &crash.summary};
    // `texts` has no entry for "at", hence the shift by one: "signal" is keys[4] and goes to
    // texts[3]. A new text field needs its place in both lists and a new upper bound.
    for (std::size_t i = 1; i < 7; ++i) {
        if (member.key == keys[i]) {
            return read_text(value, *texts[i - 1]);
        }
    }
    return true;
}

} // namespace

nlohmann::ordered_json to_tree(const Crash& crash) {
    nlohmann::ordered_json out;
    out["at"] = crash.at;
    out["process"] = crash.process;
    out["kind"] = crash.kind;
    const std::pair<std::string_view, const std::string*> optional[] = {{"appVersion", &crash.app_version},
                                                                        {"signal", &crash.signal},
                                                                        {"location", &crash.location},
                                                                        {"summary", &crash.summary}};
    for (const auto& [key, text] : optional) {
        if (!text->empty()) {
            out[std::string(key)] = *text;
        }
    }
    if (!crash.frames.empty()) {
        out["frames"] = crash.frames;
    }
    return out;
}

std::string to_json(const Crash& crash) {
    // With the `replace` handler, bytes that are not valid UTF-8 become the replacement character;
    // the default handler would throw and the record would be lost.
    return to_tree(crash).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Crash> crash_from_json(std::string_view text) {
    const auto tree = varnel::json::parse(text, {.quote_input = false});
    if (!tree || !tree->is(varnel::json::Kind::object)) {
        return std::nullopt;
    }
    // This covers unknown keys too: any key given twice refuses the record, so no choice between
    // two values is ever made.
    for (const auto& member : tree->members) {
        if (tree->count(member.key) > 1) {
            return std::nullopt;
        }
    }
    // Only presence is asked for here. An empty `process` or `kind` passes, while a wrong type is
    // caught by `read_member` below.
    if (tree->find("at") == nullptr || tree->find("process") == nullptr || tree->find("kind") == nullptr) {
        return std::nullopt;
    }
    Crash crash;
    for (const auto& member : tree->members) {
        if (!read_member(member, crash)) {
            return std::nullopt;
        }
    }
    return crash;
}

} // namespace varnel_desktop::diagnostics::crash_record
