#pragma once
// Files private to the user: a folder only its owner may enter (mode 0700) and files only the owner may read
// (mode 0600), replaced whole so that a reader sees the old content or the new, never a mix.
//
// Usage:
//     if (auto written = prefs::write_private(folder / "relay.json", text); !written) { … written.error() … }

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace varnel_desktop::prefs {

// Creates the folder's missing parents, then the folder itself, each with mode 0700 whatever the umask; an
// existing folder is set to exactly 0700. Refuses a symbolic link in the folder's place and a folder that
// another user owns (`varnel::files::Refusal`, whose message says which); fails with `file_exists` when
// something other than a folder is there.
[[nodiscard]] std::expected<void, std::error_code> private_dir(const std::filesystem::path& dir);

// Makes the file's folder private, writes the bytes to "{file}.tmp" beside it (mode 0600, never through a
// symbolic link), flushes them to the disk, renames the temporary file over the file and flushes the folder.
// On failure the file stays as it was; a temporary file may be left beside it.
[[nodiscard]] std::expected<void, std::error_code> write_private(const std::filesystem::path& file,
                                                                 std::string_view bytes);

// Removes "{file}.tmp", what an earlier write_private of the file left when the process ended before its
// rename. Called by the file's one writer when it starts, before it writes the file.
void remove_leftover(const std::filesystem::path& file);

} // namespace varnel_desktop::prefs
