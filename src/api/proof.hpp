#pragma once
// The identity proof: before this Mac's token goes to the program that answers at the server address, that
// program proves it holds the token. The client sends a fresh random challenge to `/health` and compares the
// answer with the proof it computes itself (the server's own proof function, libs/common/identity); the
// token never travels in the proof.
//
// `proven_token` fails as `unverified` or `unreachable`, its text beginning with the same code word:
//     "server_unverified: what answers at http://127.0.0.1:8787 can't prove it's varnel-server with this
//      computer's token, so nothing is sent to it"
//     "server_unreachable: Failed to connect to 127.0.0.1 port 8787 …"

#include "api/client.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::api {

enum class Proof { proven, not_proven };

inline constexpr Duration proof_limit = std::chrono::seconds(3);

// One proof against the listener at `base` (trailing "/" removed) on the shared client, without
// `Authorization`, following no redirect, within `limit`. An error status or an answer without the right
// proof is `not_proven`; a failure to get an answer at all is the client's failure. Through `session`, the
// exchange that follows may go over the connection the proof was made on.
[[nodiscard]] Outcome<Proof> check_listener(std::string_view base, std::string_view token,
                                            Duration limit = proof_limit,
                                            varnel::http_client::Session* session = nullptr);

// The token once the listener at `base` has proved it holds it; none, with nothing sent, when there is no
// token. Proves again at every call. The token is refused to a plain-http address on another computer.
[[nodiscard]] Outcome<std::optional<std::string>>
proven_token(std::string_view base, varnel::http_client::Session* session = nullptr);

// `base` without its trailing "/".
[[nodiscard]] std::string_view without_trailing_slashes(std::string_view base);

// The failure of a proof that didn't prove (`unverified`, "server_unverified: …") or got no answer
// (`unreachable`, "server_unreachable: " and the client's text).
[[nodiscard]] Failure proof_failure(std::string_view base, const Outcome<Proof>& outcome);

} // namespace varnel_desktop::api
