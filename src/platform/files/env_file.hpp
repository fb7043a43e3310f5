#pragma once
// The KEY=value files of the system's identity (`/etc/os-release`, `/etc/machine-info`): one assignment per
// line, `#` comments, values bare or in single or double quotes (a backslash escapes the next character
// inside double quotes and in a bare value).

#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::platform::files {

// The value of the last assignment of `key` in `text`; none when there is none.
std::optional<std::string> env_file_value(std::string_view text, std::string_view key);

} // namespace varnel_desktop::platform::files
