#include "platform/bundle.hpp"

#include <system_error>

namespace varnel_desktop::platform::bundle {

std::optional<std::filesystem::path> executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) {
        return std::nullopt;
    }
    return path;
}

bool holds_helpers(const std::filesystem::path& executable) {
    std::error_code ec;
    return std::filesystem::exists(executable.parent_path().parent_path() / "Helpers" / "varnel-stt", ec);
}

bool bundled() {
    const auto path = executable();
    return path && holds_helpers(*path);
}

} // namespace varnel_desktop::platform::bundle
