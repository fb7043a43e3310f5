#pragma once
// The steps that turn a release named by the release list into the installed app folder, and undo an
// update that does not run. The updater decides when each runs:
//
//     auto staged = install::prepare(channel, release, state, checks);   // download, verify, stage, check
//     if (staged) swapped = install::swap_in(channel, *staged, state, server_answered);
//     …                                                                   // restart into the new program
//     switch (install::at_start(channel, state)) { … }                    // at the next agent start
//     install::confirm(channel, state);                                   // the new version runs well
//
// Places: the work folder `update` in the settings folder (the download `Varnel.tar` and the unpacked
// folder; nothing in it outlives one preparation), and staging folders beside the app folder (staging.hpp).

#include "common/crypto.hpp"
#include "upkeep/channel.hpp"
#include "upkeep/install/state.hpp"
#include "upkeep/release/latest.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace varnel_desktop::upkeep::install {

inline constexpr std::string_view work_folder = "update";
inline constexpr std::string_view download_file = "Varnel.tar";
inline constexpr std::uint64_t download_limit = 512ull * 1024 * 1024;

// What a new app is checked with: the key releases are signed with, the download's cap and the waits.
struct Checks {
    varnel::crypto::Ed25519Public key{};
    std::uint64_t download_limit = install::download_limit;
    std::chrono::seconds download_time_out{1800};
    std::chrono::seconds read_time_out{60};
    std::chrono::seconds self_check_time_out{30};

    // The checks with the key built in; its refusal when there is none to trust.
    [[nodiscard]] static std::expected<Checks, std::string> built_in();
};

// A new app folder that passed every check, waiting in its staging folder to be swapped in.
struct Staged {
    std::filesystem::path folder; // the staging folder; the app folder is `staged_app` inside it
    release::Version version;
};

[[nodiscard]] std::expected<Staged, std::string>
prepare(const ReleaseChannel& channel, const release::Release& release, State& state, const Checks& checks);

// The new app folder's signature, version (the one the list names, newer than the running one).
[[nodiscard]] std::expected<void, std::string> check(const ReleaseChannel& channel,
                                                     const std::filesystem::path& app,
                                                     const release::Version& listed, const Checks& checks);

// Runs the new program with `--self-check`; it must say it is `expected`.
[[nodiscard]] std::expected<void, std::string>
self_check(const std::filesystem::path& app, const release::Version& expected, const Checks& checks);

// Records the pending update, then exchanges the staged and the installed app folders in one step.
[[nodiscard]] std::expected<void, std::string> swap_in(const ReleaseChannel& channel, const Staged& staged,
                                                       State& state, bool server_answered);

enum class AtStart { nothing, watch, restart };

// At the agent's start: counts the starts of a swapped-in version and rolls it back when it keeps stopping.
AtStart at_start(const ReleaseChannel& channel, State& state, const Checks& checks);

// Ends an update that runs well: the pending entry goes, then the previous app folder.
void confirm(const ReleaseChannel& channel, State& state);

// Puts the previous app folder back and records the version as failed; gives the version put back.
[[nodiscard]] std::expected<release::Version, std::string>
roll_back(const ReleaseChannel& channel, State& state, std::string why, const Checks& checks);

// Deletes the work folder; true when it is gone (or was never there).
bool clear_work(const ReleaseChannel& channel);

// Drops the staged update the state names, if any.
void discard_staging(const ReleaseChannel& channel, State& state);

} // namespace varnel_desktop::upkeep::install
