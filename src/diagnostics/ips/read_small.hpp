#pragma once
// The bounded reader of the small files diagnostics reads: crash records, crash reports, the send time.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace varnel_desktop::diagnostics::ips {

// The whole file as UTF-8 text, or nothing when it is not a plain file (a final symbolic link is not
// followed, a named pipe is not waited on), cannot be read, is not UTF-8 or holds more than `limit` bytes.
std::optional<std::string> read_small(const std::filesystem::path& path, std::size_t limit);

} // namespace varnel_desktop::diagnostics::ips
