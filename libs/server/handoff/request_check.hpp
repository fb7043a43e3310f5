#pragma once
// The check of a handoff request before it is saved or sent.

#include "server/handoff/records.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace varnel_server::handoff {

inline constexpr std::size_t max_title_characters = 200;
inline constexpr std::size_t max_prompt_bytes = 48'000;

// Success, or the message of the first failing check: the request id is the thread's (`thread_request_id`,
// byte for byte), the project id is one a request may carry, the title has 1 to 200 characters and the brief
// 1 to 48,000 UTF-8 bytes. The limits count the text as given; trimming white space decides only emptiness.
[[nodiscard]] std::expected<void, std::string> validate(const Request& request,
                                                        std::string_view thread_request_id);

} // namespace varnel_server::handoff
