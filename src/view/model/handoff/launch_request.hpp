#pragma once
// The body of a launch and the checks it passes before it is sent. The request id is always the draft's, so
// a retry and a repeated press carry the id by which the server recognises a task it already started.
//
//     const auto body = launch_request(draft.request_id, attempt);   // the checked compact JSON, or
//     if (!body) show(body.error());                                 // "Use a task title between 1 and …"

#include "records/handoff_records.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace varnel_desktop::view::model::handoff {

using Attempt = records::HandoffAttempt;

inline constexpr std::size_t longest_title = 200;          // Unicode scalar values
inline constexpr std::size_t longest_brief = 48'000;       // bytes of UTF-8
inline constexpr std::size_t largest_launch_body = 65'536; // what the server reads of a request body

inline constexpr std::string_view no_project_text = "Choose the T3 project for this task.";
inline constexpr std::string_view project_not_ready_text =
    "Choose an available project on the selected T3 connection.";
inline constexpr std::string_view title_text = "Use a task title between 1 and 200 characters.";
inline constexpr std::string_view brief_text = "Use a brief between 1 and 48,000 UTF-8 bytes.";
inline constexpr std::string_view body_text =
    "The encoded brief is too large. Shorten it before starting the task.";

// Compact JSON, keys in the server's order; the mode and the revision only when the attempt has them.
[[nodiscard]] std::string launch_body(std::string_view request_id, const Attempt& attempt);

// The body once the title, the brief and then the whole body are within their limits; else the first
// limit's text.
[[nodiscard]] std::expected<std::string, std::string> launch_request(std::string_view request_id,
                                                                     const Attempt& attempt);

} // namespace varnel_desktop::view::model::handoff
