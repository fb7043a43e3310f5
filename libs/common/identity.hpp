#pragma once
// The identity proof of the local server: a client sends a random challenge to /health and checks the answer,
// so that it talks only to a server that knows the token. Server and clients share this label.

#include <string>
#include <string_view>

namespace varnel::identity {

// Names the proof and its version; exactly 17 bytes.
inline constexpr std::string_view proof_label = "varnel-health-v1:";
static_assert(proof_label.size() == 17);

// Lower-case hex HMAC-SHA256 keyed with the token over the label followed by the challenge.
std::string proof(std::string_view token, std::string_view challenge);

} // namespace varnel::identity
