#pragma once
// Where the program of a command-line agent is: the first executable file of that name in the search
// folders.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace varnel_server::agents {

// The folders searched, in order: the absolute entries of `path_variable` (the PATH text; empty and relative
// entries are left out, since they would name the server's working folder), then ".local/bin" and
// ".cargo/bin" in `home` when it is absolute, then "/usr/local/bin".
std::vector<std::filesystem::path> search_folders(std::optional<std::string_view> path_variable,
                                                  const std::filesystem::path& home);

// The first `folder/name`, symbolic links followed, that is a regular file with an execute bit (owner, group
// or other); anything that cannot be read is passed over.
std::optional<std::filesystem::path> find_in(const std::vector<std::filesystem::path>& folders,
                                             std::string_view name);

// The same over this process's PATH and the user's home folder.
std::optional<std::filesystem::path> executable(std::string_view name);

} // namespace varnel_server::agents
