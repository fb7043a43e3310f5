#pragma once
// The beginnings of the credentials that no diagnostic may carry, in lower case: a field holding one, in any
// letter case, is dropped whole. They are the account service's and a payment provider's, not ours to choose;
// they must match what those services issue.

#include <array>
#include <string_view>

namespace varnel_redaction {

inline constexpr std::array<std::string_view, 5> credential_prefixes = {
    "vrnm_",   // the account service's token of a computer (the relay account's sign-in keeps it)
    "vdt1_",   // a device token of the relay registration
    "vrnnd_",  // a relay node's token
    "sk_live", // a payment provider's live secret key
    "sk_test", // and its test secret key
};

} // namespace varnel_redaction
