#pragma once
// New random ids for connections and temporary files: version 4 UUIDs, hyphenated, lower case.

#include <expected>
#include <string>

namespace varnel_server::handoff::connections {

// None when the system's random source failed.
[[nodiscard]] std::expected<std::string, std::string> new_uuid();

} // namespace varnel_server::handoff::connections
