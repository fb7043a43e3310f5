#pragma once
// The system side of installing an app folder: copying it whole, reading which version it is, trading two
// folders in one atomic step, and telling whether an installed folder is whole and ours. Each works on
// paths and gives a plain result; what to do with it is the install steps' choice.
//
//     if (auto copied = install::copy(unpacked, staging / "varnel"); !copied) return fail(copied.error());
//     if (auto swapped = install::exchange(staging / "varnel", channel.app); !swapped) { … }

#include "common/crypto.hpp"
#include "upkeep/release/version.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace varnel_desktop::upkeep::install {

inline constexpr std::string_view app_json_file = "share/varnel/app.json";
inline constexpr std::chrono::seconds copy_time_out{300};

// `cp -a` of `source` to `destination` (which must not exist yet); the error is the last line the tool
// wrote to its standard error, or the tool's own failure to run.
[[nodiscard]] std::expected<void, std::string> copy(const std::filesystem::path& source,
                                                    const std::filesystem::path& destination);

// The two texts of `share/varnel/app.json`, its "version" and its "build"; none when the file is missing,
// not our JSON, or either is missing or not a string.
struct AppNumbers {
    std::string version;
    std::string build;
};
std::optional<AppNumbers> app_numbers(const std::filesystem::path& app);

// The app folder's version: app_numbers turned into a version; none when they do not form one.
std::optional<release::Version> bundle_version(const std::filesystem::path& app);

// Trades the two entries in one step (`renameat2` with RENAME_EXCHANGE): both must exist, on one file
// system. A path holding a NUL byte fails as invalid input before the call.
[[nodiscard]] std::expected<void, std::error_code> exchange(const std::filesystem::path& a,
                                                            const std::filesystem::path& b);

// Whether the app folder is whole and signed with `key`: what the restart watcher waits for before it
// starts the program that replaced it.
bool complete(const std::filesystem::path& app, const varnel::crypto::Ed25519Public& key);

} // namespace varnel_desktop::upkeep::install
