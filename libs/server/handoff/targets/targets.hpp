#pragma once
// Where a brief can go: one target per named T3 connection, and Copy Markdown, which launches nothing; and
// the target that could be added when T3 Code looks installed on this computer (local_install.hpp). The
// records are described, with their JSON keys, in libs/api-records.

#include "api-records/handoff_review.hpp"
#include "server/handoff/connections/entry.hpp"

#include <string_view>

namespace varnel_server::handoff::targets {

using varnel_api_records::handoff::Remember;
using varnel_api_records::handoff::Suggestion;
using varnel_api_records::handoff::Target;
using varnel_api_records::handoff::TargetKind;
using varnel_api_records::handoff::Targets;

inline constexpr std::string_view copy_markdown_id = "copy-markdown";
inline constexpr std::string_view local_t3_id = "local-t3";

// A named connection's row, with the state its view reports.
Target of_connection(const connections::Connection& connection);

// The Copy Markdown row, always the last of the list.
Target copy_markdown();

// The suggestion to add the T3 Code installed on this computer.
Suggestion local_t3();

} // namespace varnel_server::handoff::targets
