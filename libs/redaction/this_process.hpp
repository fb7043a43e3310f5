#pragma once
// What identifies the user and the computer this process runs for, as the system tells it: read afresh at
// each call, never failing; a value the system does not supply is left out.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnel_redaction {

// The home folder (`HOME`, else the account entry's) and its last component, `USER`, `LOGNAME` (each only
// when set and valid UTF-8), the host name and its part before the first '.', and the app folder of the
// running program. Bytes of a path or host name that are not UTF-8 become U+FFFD.
std::vector<std::string> identifying_values();

// The app folder that holds `executable` as `<app>/bin/<program>`; none for another layout, and none for a
// distribution's own prefixes (`/usr`, `/usr/local`), which say nothing of the user.
std::optional<std::string> app_folder_of(const std::filesystem::path& executable);

} // namespace varnel_redaction
