#pragma once
// Which build this is, as fixed when it was built: the version, the build number and the first eight digits
// of the source revision ("00000000" for a build made outside a git checkout).

#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::platform::build_info {

std::string_view version();
std::string_view build_number();
std::string_view revision();

// "Build {build number} ({revision})", as the About page shows it.
std::string build();

// "Varnel/{version} ({build number}; {os}; {model})", "?" for what is missing: the User-Agent of the relay
// tunnel and the client text of the usage reports.
std::string client_text(const std::optional<std::string>& os, const std::optional<std::string>& model);
// client_text of this computer's operating system and hardware model.
std::string client();

} // namespace varnel_desktop::platform::build_info
