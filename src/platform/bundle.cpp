/*
 * Reads the running program's path from /proc and judges, by the names and files around a path,
 * whether it lies in an app folder. Only executable() depends on the running process; the other
 * checks work from the path they are given.
 */
#include "platform/bundle.hpp"

#include "platform/processes/processes.hpp"

#include <system_error>
#include <unistd.h>

namespace varnel_desktop::platform::bundle {

std::optional<std::filesystem::path> executable() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) {
        return std::nullopt;
    }
    return std::filesystem::path(processes::without_deleted_mark(path.native()));
}

std::filesystem::path helpers_of(const std::filesystem::path& executable) {
    // For `/opt/x/bin/varnel-desktop` the two parents leave `/opt/x`. Nothing here checks that the
    // folder exists.
    return executable.parent_path().parent_path() / "libexec" / "varnel";
}

bool in_app_folder(const std::filesystem::path& executable) {
    if (executable.filename() != "varnel-desktop" || executable.parent_path().filename() != "bin") {
        return false;
    }
    const auto stt = helpers_of(executable) / "varnel-stt";
    std::error_code ec;
    return std::filesystem::is_regular_file(stt, ec) && ::access(stt.c_str(), X_OK) == 0;
}

bool bundled() {
    const auto path = executable();
    return path && in_app_folder(*path);
}

} // namespace varnel_desktop::platform::bundle
