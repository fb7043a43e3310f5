/*
 * Goes over the supplies once and folds them into three flags. An online line supply settles the
 * answer at once; otherwise the flags decide after the last one, so the order of the entries
 * doesn't matter.
 */
#include "platform/session/mains_power.hpp"

#include "common/text.hpp"
#include "platform/files/file_text.hpp"

#include <string>
#include <string_view>

namespace varnel_desktop::platform::session {
namespace {

// An unreadable attribute becomes empty text, so a battery without a `scope` counts as the
// computer's own.
std::string attribute(const std::filesystem::path& supply, std::string_view name) {
    const auto text = files::file_text(supply / name, 256);
    return text ? std::string(varnel::text::trim(*text)) : std::string();
}

bool is_line(std::string_view type) {
    return type == "Mains" || type.starts_with("USB");
}

} // namespace

bool on_mains_power(const std::filesystem::path& folder) {
    bool line_offline = false;
    bool battery = false;
    bool discharging = false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& supply = it->path();
        const std::string type = attribute(supply, "type");
        if (is_line(type)) {
            const std::string online = attribute(supply, "online");
            if (online == "1") {
                return true;
            }
            line_offline = line_offline || online == "0";
        } else if (type == "Battery" && attribute(supply, "scope") != "Device") {
            battery = true;
            discharging = discharging || attribute(supply, "status") == "Discharging";
        }
    }
    // A battery that is `Full` gives true with no line supply listed, but false beside one whose
    // `online` is 0.
    return !(battery && (discharging || line_offline));
}

} // namespace varnel_desktop::platform::session
