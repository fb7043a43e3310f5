#pragma once
// The end of a successful pairing: the new authorization written into the connection's credential store.

#include "server/handoff/t3/credential_store.hpp"
#include "server/handoff/t3/credentials.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace varnel_server::handoff::oauth {

[[nodiscard]] std::expected<void, std::string> store_credentials(const t3::CredentialStore& store,
                                                                 const t3::Credentials& credentials);

// Whole seconds since the Unix epoch, fractions dropped; 0 for a clock set before it.
std::uint64_t now();

} // namespace varnel_server::handoff::oauth
