/*
 * Gathers the program's version and build from the build information and asks the platform for
 * system and model; a missing answer becomes an empty string, so the caller always gets a value.
 */
#include "diagnostics/report/app_info.hpp"

#include "platform/build_info.hpp"
#include "platform/network/computer.hpp"

namespace varnel_desktop::diagnostics::report {

AppInfo AppInfo::this_computer() {
    return AppInfo{.name = "Varnel",
                   .version = std::string(platform::build_info::version()),
                   .build = std::string(platform::build_info::build_number()),
                   .os = platform::network::os().value_or(""),
                   .model = platform::network::model().value_or("")};
}

} // namespace varnel_desktop::diagnostics::report
