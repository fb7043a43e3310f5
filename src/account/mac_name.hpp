#pragma once
// The name under which this computer is added to the relay account: its cleaned name without control or
// text-direction characters, at most 64 characters, "Computer" when nothing is left.

#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::account {

std::string mac_name_of(const std::optional<std::string>& computer_name);
// mac_name_of this computer's cleaned name (platform::network::host::name).
std::string mac_name();

} // namespace varnel_desktop::account
