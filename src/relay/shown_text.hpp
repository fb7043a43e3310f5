#pragma once
// Text the relay service chose (an error code, a close reason) made safe to write into a log line or to show
// the user: every control character is written as "\u{…}", so that the relay can neither break a log line
// in two nor hide or move text in what the user reads.

#include <string>
#include <string_view>

namespace varnel_desktop::relay {

std::string shown(std::string_view text);

} // namespace varnel_desktop::relay
