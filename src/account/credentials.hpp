#pragma once
// The secret half of the computer's relay-account sign-in: the Mac token with the relay and the account
// server it belongs to. Stored as one compact JSON object, {"token":…,"relayUrl":…,"accountUrl":…}.

#include <expected>
#include <string>
#include <string_view>

namespace varnel_desktop::account::store {

struct Credentials {
    std::string token;
    std::string relay_url;   // "relayUrl"
    std::string account_url; // "accountUrl"

    friend bool operator==(const Credentials&, const Credentials&) = default;

    // Whether any of the three is empty: such a record counts as no sign-in.
    bool incomplete() const;
};

// The stored form: exactly the three keys in their order, no white space.
std::string to_json(const Credentials& credentials);

// All three keys required, other keys skipped, a repeated key refused; fails with the reader's text.
[[nodiscard]] std::expected<Credentials, std::string> credentials_from_json(std::string_view text);

} // namespace varnel_desktop::account::store
