#pragma once
// Where the local server keeps its data (the database, the `token` file, the audio), one rule for the server
// and for every client that looks for its token: `VARNEL_DATA_DIR` when it is set and not empty, else
// `varnel` in `$XDG_DATA_HOME` when that is an absolute path, else `.local/share/varnel` in the home folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace varnel::data_folder {

// The value of an environment variable; none when unset.
using Lookup = std::function<std::optional<std::string>(const char* name)>;

// The folder by the rule, with `home` as the home folder; none when the rule comes to the home folder and
// there is none.
[[nodiscard]] std::optional<std::filesystem::path>
server_data_folder(const Lookup& lookup, const std::optional<std::filesystem::path>& home);

// The process environment as a Lookup.
[[nodiscard]] std::optional<std::string> from_environment(const char* name);

} // namespace varnel::data_folder
