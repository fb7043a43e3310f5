#pragma once
// Staging folders: `.Varnel-update-` and 16 lower-case hexadecimal digits, beside the app folder, holding
// the new app folder before a swap and the previous one after it. Every deletion of the updater goes
// through remove_staging, so neither a damaged `update.json` nor a wrong argument deletes anything else.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace varnel_desktop::upkeep::install {

inline constexpr std::string_view staging_prefix = ".Varnel-update-";
// The app folder's name inside a staging folder.
inline constexpr std::string_view staged_app = "varnel";

// Whether `candidate` is a staging folder of `app`: both have the same parent folder (component by
// component), its name is UTF-8 of at least 16 bytes beginning with the prefix, and it is a directory
// itself, not a link to one.
bool is_staging(const std::filesystem::path& app, const std::filesystem::path& candidate);

// Deletes `candidate` with everything in it when is_staging holds; anything else is left alone without a
// word. A failed deletion is logged.
void remove_staging(const std::filesystem::path& app, const std::filesystem::path& candidate);

// A new staging folder (mode 0700) beside `app`, or the error text of the step that failed.
[[nodiscard]] std::expected<std::filesystem::path, std::string> new_staging(const std::filesystem::path& app);

} // namespace varnel_desktop::upkeep::install
