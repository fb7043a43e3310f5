#pragma once
// `update.json`, the updater's memory across the agent's restarts: the staging folder of an update being
// prepared or waiting to be installed, the pending entry of one swapped in but not yet confirmed (with what
// puts the previous version back), and the versions rolled back on this computer. Only the agent's updater
// reads and writes it; each write replaces the whole file, so a reader never sees half of one.
//
//     auto state = install::State::load(channel.settings);
//     state.fail(pending.version, "it kept stopping");
//     state.pending.reset();
//     state.note(channel.settings); // a failed save is logged, and the rollback goes on

#include "upkeep/release/version.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::upkeep::install {

inline constexpr std::string_view file_name = "update.json";
// The most rolled-back versions remembered; the oldest go first.
inline constexpr std::size_t failed_limit = 20;

// An update swapped in and not yet confirmed or rolled back.
struct Pending {
    release::Version version;     // swapped in
    release::Version from;        // running before the swap; the backup holds it
    std::filesystem::path backup; // the staging folder holding the previous app folder
    std::uint32_t starts = 0;     // agent starts on the new version without it being confirmed
    bool healthy_before = true;   // whether the local server answered when the update went in

    friend bool operator==(const Pending&, const Pending&) = default;
};

// A version rolled back on this computer.
struct Failed {
    release::Version version;
    std::string at;  // UTC, RFC 3339 with "+00:00" and as many fraction digits as needed (0, 3, 6 or 9)
    std::string why; // "it kept stopping", "its server didn't come up"

    friend bool operator==(const Failed&, const Failed&) = default;
};

struct State {
    std::optional<Pending> pending;
    std::vector<Failed> failed; // oldest first, at most failed_limit
    std::optional<std::filesystem::path> staging;

    // `update.json` in `settings`; a missing, unreadable or ill-formed file is the empty state, unreported.
    static State load(const std::filesystem::path& settings);
    // The state read from the file's text by the same rules.
    static State read(std::string_view text);

    // The file's text: pretty-printed, two spaces a level, no line break after the last brace; an error
    // when a path is not UTF-8 text.
    [[nodiscard]] std::expected<std::string, std::string> text() const;

    // Writes the whole file as a private file in `settings`; "couldn't write {file}: {cause}" on failure.
    [[nodiscard]] std::expected<void, std::string> save(const std::filesystem::path& settings) const;
    // Saves, and when that fails writes the error to the agent's log as an update line and carries on.
    void note(const std::filesystem::path& settings) const;

    // Records a rollback of `version` at `when`: an earlier entry of the same version goes, the new one
    // comes last, and only the newest failed_limit stay. Saving is the caller's.
    void fail(const release::Version& version, std::string why,
              std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

    friend bool operator==(const State&, const State&) = default;
};

// `when` as the failed entries write it: "2026-12-19T20:05:03.250+00:00".
std::string rollback_time(std::chrono::system_clock::time_point when);

} // namespace varnel_desktop::upkeep::install
