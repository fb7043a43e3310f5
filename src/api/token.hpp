#pragma once
// The local server's token as the desktop side and the agent find it, in the places the server keeps it:
// `VARNEL_TOKEN` when it holds more than white space, else the file `token` in the server's data folder
// (common/data_folder.hpp: `VARNEL_DATA_DIR`, else `$XDG_DATA_HOME/varnel`, else `~/.local/share/varnel`).
// Both are trimmed of white space, as the server trims them, so a padded token still matches. Looked up
// afresh at every call and never kept, so a token file written by a server that starts later is found by the
// next call.

#include "common/http_client.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::api {

// None when neither place gives a token (a missing, unreadable or blank file counts as none).
[[nodiscard]] std::optional<std::string> token();

// The header that carries the token: `Authorization: Bearer {token}`.
[[nodiscard]] varnel::http_client::Header bearer(std::string_view token);

} // namespace varnel_desktop::api
