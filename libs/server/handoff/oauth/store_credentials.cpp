/*
 * Encodes a finished authorization as one record and hands it to the store, whose own error is
 * passed on unchanged; also reads the clock.
 */
#include "server/handoff/oauth/store_credentials.hpp"

#include <chrono>

namespace varnel_server::handoff::oauth {

std::expected<void, std::string> store_credentials(const t3::CredentialStore& store,
                                                   const t3::Credentials& credentials) {
    const auto record = t3::write_credentials(credentials);
    if (!record) {
        return std::unexpected("Could not encode T3 authorization.");
    }
    return store.set(*record);
}

std::uint64_t now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // Cast directly, a negative count would wrap to a huge unsigned time.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

} // namespace varnel_server::handoff::oauth
