#pragma once
// The file checks of the T3 credential store. A private file is a regular file (a symbolic link is refused,
// never followed), owned by the effective user, with no permission for group or others, one link, at most
// 4,096 bytes, in a real directory owned by the effective user that group and others cannot write. Every
// failure is one of the store's texts (credential_texts.hpp).

#include "common/descriptor.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace varnel_server::handoff::t3 {

template <class T> using FileResult = std::expected<T, std::string>;

inline constexpr std::size_t max_credential_bytes = 4096;

// The directory of `path` is a real directory of ours that group and others cannot write.
[[nodiscard]] FileResult<void> check_parent(const std::filesystem::path& path);

// The file's bytes; none when there is no file.
[[nodiscard]] FileResult<std::optional<std::string>> read_private(const std::filesystem::path& path);

// Deletes the file once it passes the checks and makes the deletion durable; no file is success.
[[nodiscard]] FileResult<void> remove_private(const std::filesystem::path& path);

// Opens the lock file, made empty with mode 0600 when missing, without following a link or blocking on the
// open; it must pass a private file's checks.
[[nodiscard]] FileResult<varnel::Descriptor> open_lock_file(const std::filesystem::path& path);

} // namespace varnel_server::handoff::t3
