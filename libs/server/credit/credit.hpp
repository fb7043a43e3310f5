#pragma once
// Telling from an agent's error text that its provider refused the turn for want of credit, so the capture
// waits and goes again later instead of failing.

#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::credit {

// A refusal for want of credit; provider and billing page are both absent when the text names no provider we
// know.
struct OutOfCredit {
    std::optional<std::string> provider;
    std::optional<std::string> billing_page; // host and path, no scheme

    // The reply shown on the waiting capture; `destination_id` names the agent it goes to.
    std::string reply(std::string_view destination_id) const;

    bool operator==(const OutOfCredit&) const = default;
};

// Nothing unless the error text reads as an out-of-credit refusal.
std::optional<OutOfCredit> out_of_credit(std::string_view error);

} // namespace varnel_server::credit
