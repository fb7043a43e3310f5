/*
 * Takes the folders in the order given and returns the first match, looking at the disk afresh on
 * each call.
 */
#include "platform/processes/tool_path.hpp"

#include <system_error>
#include <unistd.h>

namespace varnel_desktop::platform::processes {

std::optional<std::filesystem::path> find_on_path(std::string_view search_path, std::string_view name) {
    while (!search_path.empty()) {
        const auto colon = search_path.find(':');
        const std::filesystem::path folder(search_path.substr(0, colon));
        // Cut off before the checks so that `continue` moves on; without the npos case, npos + 1
        // would wrap to 0 and the loop wouldn't end.
        search_path.remove_prefix(colon == std::string_view::npos ? search_path.size() : colon + 1);
        if (!folder.is_absolute()) {
            continue;
        }
        auto tool = folder / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(tool, ec) && ::access(tool.c_str(), X_OK) == 0) {
            return tool;
        }
    }
    return std::nullopt;
}

} // namespace varnel_desktop::platform::processes
