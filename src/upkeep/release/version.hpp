#pragma once
// Version numbers of Varnel: four numbers, major, minor, patch and build, ordered in that order (a greater
// version is a newer one). Two text forms: the text form "1.4.2-57", which the release list and
// `update.json` carry, and the display text "1.4.2 (57)", which the user and the log lines read.
//
//     auto running = release::Version::from_parts(build_info::version(), build_info::build_number());
//     auto listed = release::Version::parse("1.4.2-57");
//     if (running && listed && *listed > *running) { … }

#include "common/json_fields.hpp"

#include <compare>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::upkeep::release {

// A build text as a number: 1 to 9 ASCII digits (leading zeros allowed), else none.
std::optional<std::uint64_t> number(std::string_view text);

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::uint64_t build = 0;

    // A short version text of exactly three dot-separated numbers ("1.4.2", each piece read as `number`
    // reads a build text) and a build text; none when either is not one.
    static std::optional<Version> from_parts(std::string_view short_text, std::string_view build_text);
    // The text form: the short text, the first hyphen, then the build text; none for anything else.
    static std::optional<Version> parse(std::string_view text);

    // "1.4.2-57"
    std::string text() const;
    // "1.4.2 (57)"
    std::string shown() const;

    friend auto operator<=>(const Version&, const Version&) = default;
};

// A JSON string holding a version's text form; anything else fails with "not a version".
[[nodiscard]] varnel::json::Read<Version> read_version(const varnel::json::Value& value);
// A version as JSON: its text form as a string.
void to_json(nlohmann::ordered_json& out, const Version& version);

} // namespace varnel_desktop::upkeep::release
