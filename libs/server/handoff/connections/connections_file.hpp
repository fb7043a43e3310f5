#pragma once
// The file `t3-connections.json` in the server's data directory and the two directories it depends on.
//
// The file is one compact JSON object, {"connections":[{"id","name","endpoint","legacy"},…]}, read strictly
// (no other key, no repeated key, nothing after the value) and kept private: a regular file, never a
// symbolic link, with one link, owned by the effective user, no permission for group or others, at most
// 128 KiB. It is replaced atomically: a new temporary file of mode 0600 beside it, its data flushed, renamed
// over it, the directory flushed. Every failure is a sentence for the user. All of it blocks.

#include "server/handoff/connections/entry.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::handoff::connections {

inline constexpr std::string_view connections_file_name = "t3-connections.json";
inline constexpr std::string_view credential_folder_name = "t3-credentials";
inline constexpr std::size_t max_connections_bytes = 131072;

// The data directory (made 0700 with its missing parents), owned by this user and writable by nobody else,
// and in it the credential directory `t3-credentials` (made 0700), owned by this user and private.
[[nodiscard]] std::expected<void, std::string> credential_directory(const std::filesystem::path& data_dir);

// The stored list; none when there is no file yet.
[[nodiscard]] std::expected<std::optional<Entries>, std::string>
read_connections(const std::filesystem::path& data_dir);

// The list's own rules, entry by entry in order: a UUID id, ids, endpoints and the legacy mark each used
// once, a valid name and an endpoint in its normal form.
[[nodiscard]] std::expected<void, std::string> check_entries(const Entries& entries);

// What a save did when it failed: nothing on disk changed, or the new file is in place but the directory
// could not be flushed after the rename.
struct SaveFailure {
    std::string text;
    bool replaced = false;
};

[[nodiscard]] std::expected<void, SaveFailure> save(const std::filesystem::path& data_dir,
                                                    const Entries& entries);

std::string encode(const Entries& entries);
// None for a text that is no valid file.
std::optional<Entries> decode(std::string_view text);

} // namespace varnel_server::handoff::connections
