#pragma once
// The agent's and the server's log files (`agent.log`, `server.log` in the log folder) and how they stay
// bounded: past `rotate_at` bytes a file becomes its earlier file (`agent.log.1`), the earlier files move one
// back (`agent.log.2`, up to `kept_earlier` of them; the oldest goes), and writing goes on in a new file. A
// log file is only ever a regular file of this user's with one name, mode 0600; a link in its place is
// refused, never followed.

#include "common/descriptor.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace varnel_desktop::platform::logs::log_file {

inline constexpr std::uintmax_t rotate_at = 5 * 1024 * 1024;
inline constexpr int kept_earlier = 3;

// Opens `file` for appending (close-on-exec), made with mode 0600 when missing; an existing one is made 0600.
// Fails with the reason for a symbolic link, anything but a regular file, a file of another user or one with
// a second name.
[[nodiscard]] std::expected<varnel::Descriptor, std::string>
open_for_append(const std::filesystem::path& file);

// `file` with ".1" (or ".{back}") after its name.
[[nodiscard]] std::filesystem::path earlier(const std::filesystem::path& file, int back = 1);

// For writers that open the file anew afterwards: moves the earlier files back and renames `file` to its
// earlier file.
[[nodiscard]] std::expected<void, std::string> move_aside(const std::filesystem::path& file);

// For writers that keep their own descriptor, opened for appending: when `file` holds more than `limit`
// bytes, moves the earlier files back, copies it to its earlier file and empties it, so the next write lands
// at its start. Only what is written between the end of the copy and the emptying, an instant, can be lost.
// Whether it was bounded now.
[[nodiscard]] std::expected<bool, std::string> copy_and_empty_past(const std::filesystem::path& file,
                                                                   std::uintmax_t limit);

} // namespace varnel_desktop::platform::logs::log_file
