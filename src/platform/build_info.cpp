/*
 * Hands out the values fixed at build time and formats them into the texts that identify this
 * build.
 */
#include "platform/build_info.hpp"

#include "build_info_values.hpp"
#include "platform/network/computer.hpp"

#include <fmt/format.h>

namespace varnel_desktop::platform::build_info {

std::string_view version() {
    return VARNEL_VERSION;
}

std::string_view build_number() {
    return VARNEL_BUILD_NUMBER;
}

std::string_view revision() {
    return VARNEL_REVISION;
}

std::string build() {
    return fmt::format("Build {} ({})", build_number(), revision());
}

std::string client_text(const std::optional<std::string>& os, const std::optional<std::string>& model) {
    return fmt::format("Varnel/{} ({}; {}; {})", version(), build_number(), os.value_or("?"),
                       model.value_or("?"));
}

std::string client() {
    return client_text(platform::network::os(), platform::network::model());
}

} // namespace varnel_desktop::platform::build_info
