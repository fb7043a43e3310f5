#pragma once
// Qualified project ids: a coding-app project named together with the T3 connection that listed it,
// "t3:{connection id}:{the project's own id in unpadded base64url}", so that a launch reaches exactly that
// connection. An id without the "t3:" prefix is the project's own id on the legacy connection. Pure rules:
// no lock, no storage.
//
//     const std::string id = qualify("0f6c…-…", "proj-1");   // "t3:0f6c…:cHJvai0x"
//     valid_project_id(id);                                  // true
//     split_project_id(id);                                  // {"0f6c…", "proj-1"}

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::handoff {

inline constexpr std::string_view qualified_prefix = "t3:";
// The longest project id of the coding app's own, and so the longest unqualified id.
inline constexpr std::size_t max_project_id_bytes = 512;
// "t3:", a 36-character connection id, ":", and 683 characters: 512 bytes in unpadded base64url.
inline constexpr std::size_t max_qualified_id_bytes = 723;

std::string qualify(std::string_view connection_id, std::string_view project_id);

// Whether a handoff request may name this project.
bool valid_project_id(std::string_view id);

struct SplitProjectId {
    std::string connection_id; // as written, not checked as a UUID here
    std::string project_id;

    bool operator==(const SplitProjectId&) const = default;
};

// The two parts of an id that begins with "t3:"; none when it is malformed.
std::optional<SplitProjectId> split_project_id(std::string_view id);

// A connection id in any standard UUID form (hyphenated in either case, braced, 32 plain digits, URN) as the
// one form a qualified id carries: hyphenated, lower case; none for a text that is no UUID.
std::optional<std::string> normal_connection_id(std::string_view id);

} // namespace varnel_server::handoff
