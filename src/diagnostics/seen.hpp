#pragma once
// `.seen.json`: the names of the crash reports the store has taken in.

#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::diagnostics {

struct Seen {
    std::vector<std::string> ips;
};

// Anything unreadable (not JSON, no `ips`, a name that is not text) is an empty list.
Seen seen_from_json(std::string_view text);
std::string to_json(const Seen& seen);

} // namespace varnel_desktop::diagnostics
