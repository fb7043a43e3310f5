/*
 * Turns version texts into four numbers and back. Each piece passes through one strict digit
 * reader, so an empty piece, a sign or a space refuses the whole version instead of giving a
 * partial one. The joined form is split at a hyphen and its halves go to the reader that takes two
 * texts. The JSON reader and writer both go through that joined form, so what one writes the other
 * reads.
 */
#include "upkeep/release/version.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace varnel_desktop::upkeep::release {
namespace {

// Nine digits always fit in the number, and no version of ours needs more.
constexpr std::size_t max_digits = 9;

} // namespace

std::optional<std::uint64_t> number(std::string_view text) {
    if (text.empty() || text.size() > max_digits) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::optional<Version> Version::from_parts(std::string_view short_text, std::string_view build_text) {
    std::uint64_t pieces[3] = {};
    std::size_t count = 0;
    for (;;) {
        const auto dot = short_text.find('.');
        // Without a dot left, `dot` is npos and substr takes the whole remainder, so the last
        // piece needs no code of its own.
        const auto piece = number(short_text.substr(0, dot));
        if (!piece || count == 3) {
            return std::nullopt;
        }
        pieces[count++] = *piece;
        if (dot == std::string_view::npos) {
            break;
        }
        short_text.remove_prefix(dot + 1);
    }
    const auto build = number(build_text);
    // Catches too few pieces: "0.1" leaves the loop with a count of 2.
    if (count != 3 || !build) {
        return std::nullopt;
    }
    return Version{.major = pieces[0], .minor = pieces[1], .patch = pieces[2], .build = *build};
}

std::optional<Version> Version::parse(std::string_view text) {
    const auto hyphen = text.find('-');
    if (hyphen == std::string_view::npos) {
        return std::nullopt;
    }
    return from_parts(text.substr(0, hyphen), text.substr(hyphen + 1));
}

std::string Version::text() const {
    return fmt::format("{}.{}.{}-{}", major, minor, patch, build);
}

std::string Version::shown() const {
    return fmt::format("{}.{}.{} ({})", major, minor, patch, build);
}

varnel::json::Read<Version> read_version(const varnel::json::Value& value) {
    if (value.is(varnel::json::Kind::string)) {
        if (auto version = Version::parse(value.text)) {
            return *version;
        }
    }
    return std::unexpected(varnel::json::failure_at(value, "not a version"));
}

void to_json(nlohmann::ordered_json& out, const Version& version) {
    out = version.text();
}

} // namespace varnel_desktop::upkeep::release
