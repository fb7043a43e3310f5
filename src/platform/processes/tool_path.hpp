#pragma once
// Finding a system tool the way a shell would, but only in absolute folders: a relative folder of PATH would
// make the tool depend on the working folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace varnel_desktop::platform::processes {

// The first file called `name` that may be run in the folders of `search_path` (a PATH value: folders
// separated by colons); none when no folder has one.
std::optional<std::filesystem::path> find_on_path(std::string_view search_path, std::string_view name);

} // namespace varnel_desktop::platform::processes
