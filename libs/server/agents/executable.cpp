/*
 * Finds a program by name much as a shell does: the PATH text is split into folders, a few fixed
 * ones are added behind them, and the first folder holding a matching executable file wins.
 * Folders that do not exist may be in the list, since the search simply passes them by.
 */
#include "server/agents/executable.hpp"

#include "server/config.hpp"

#include <cstdlib>
#include <system_error>

namespace varnel_server::agents {

std::vector<std::filesystem::path> search_folders(std::optional<std::string_view> path_variable,
                                                  const std::filesystem::path& home) {
    std::vector<std::filesystem::path> folders;
    std::string_view rest = path_variable.value_or("");
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        // Without a colon the count is npos, which takes all of the rest. "/usr/bin::tools" gives
        // "/usr/bin", an empty entry and "tools", and only the first is absolute.
        const std::filesystem::path entry(std::string(rest.substr(0, colon)));
        if (entry.is_absolute()) {
            folders.push_back(entry);
        }
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    if (home.is_absolute()) {
        folders.push_back(home / ".local/bin");
        folders.push_back(home / ".cargo/bin");
    }
    folders.emplace_back("/usr/local/bin");
    return folders;
}

std::optional<std::filesystem::path> find_in(const std::vector<std::filesystem::path>& folders,
                                             std::string_view name) {
    using std::filesystem::perms;
    constexpr auto any_execute = perms::owner_exec | perms::group_exec | perms::others_exec;
    for (const auto& folder : folders) {
        auto candidate = folder / name;
        std::error_code ec;
        const auto status = std::filesystem::status(candidate, ec);
        if (ec || !std::filesystem::is_regular_file(status)) {
            continue;
        }
        if ((status.permissions() & any_execute) != perms::none) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> executable(std::string_view name) {
    const char* path = std::getenv("PATH");
    // A string view must not be built from a null pointer, so an unset PATH becomes no value and
    // adds no folders.
    const auto path_variable = path == nullptr ? std::nullopt : std::optional<std::string_view>(path);
    return find_in(search_folders(path_variable, config::home_dir()), name);
}

} // namespace varnel_server::agents
