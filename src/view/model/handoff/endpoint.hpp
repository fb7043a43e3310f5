#pragma once
// Ids written into request paths: ASCII letters, digits and "-" stay; every other byte, "." "_" and "~"
// included, becomes "%" and two upper-case hexadecimal digits, so no id can reach another route or climb
// out of its segment.
//
//     endpoint("http://127.0.0.1:8787", "a b")  // "http://127.0.0.1:8787/conversations/a%20b/handoff"

#include <string>
#include <string_view>

namespace varnel_desktop::view::model::handoff {

[[nodiscard]] std::string path_segment(std::string_view id);

// `/conversations/{id}/handoff`.
[[nodiscard]] std::string handoff_path(std::string_view conversation_id);

// `{server_url}/conversations/{id}/handoff`, the address used as it is given.
[[nodiscard]] std::string endpoint(std::string_view server_url, std::string_view conversation_id);

} // namespace varnel_desktop::view::model::handoff
