#pragma once
// `usage.json` in the app folder: up to which day the account server has accepted the daily counts.
//     {"sentThrough":"2026-03-08"}      or      {"sentThrough":null}
// Written compact, without a line break, as a private file. Reading skips keys it does not know, takes a
// missing `sentThrough` as null and refuses it twice; a file that is missing or can't be read or parsed
// counts as nothing sent yet. The usage thread is its only writer.

#include "agent/usage/day.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace varnel_desktop::agent::usage {

inline constexpr std::string_view state_file_name = "usage.json";

struct State {
    std::optional<Day> sent_through;

    // The state the text holds; none when it holds none (bad JSON, the wrong shape, a day that isn't one).
    [[nodiscard]] static std::optional<State> parse(std::string_view text);
    // The file's state; nothing sent when it can't be had.
    static State read(const std::filesystem::path& file);

    std::string text() const;
    [[nodiscard]] std::expected<void, std::error_code> write(const std::filesystem::path& file) const;

    friend bool operator==(const State&, const State&) = default;
};

} // namespace varnel_desktop::agent::usage
