#pragma once
// Reading a whole small file (or its first bytes) through a close-on-exec descriptor.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

namespace varnel_desktop::platform::files {

// The file's bytes, at most `limit` of them; the system's error when it can't be opened or read.
[[nodiscard]] std::expected<std::string, std::error_code>
file_text(const std::filesystem::path& file, std::size_t limit = std::numeric_limits<std::size_t>::max());

} // namespace varnel_desktop::platform::files
