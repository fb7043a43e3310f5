/*
 * Builds the client and answers which authorization it may use now. The constructor keeps the
 * endpoint and the store as results, errors included, in a state that copies share. Each request
 * for credentials reads the store again and refuses what is unreadable, issued for another
 * endpoint or about to expire. The grant namespace is derived from credentials that passed those
 * checks.
 */
#include "server/handoff/t3_client/t3.hpp"

#include "common/crypto.hpp"
#include "common/encoding.hpp"
#include "server/handoff/mcp/endpoint_url.hpp"
#include "server/handoff/oauth/store_credentials.hpp"
#include "server/handoff/t3_client/t3_inner.hpp"

#include <limits>

namespace varnel_server::handoff::t3_client {
namespace {

// A refused endpoint hands its own text on as the store's error, so both results then tell the
// user the same thing.
[[nodiscard]] Outcome<t3::CredentialStore> store_for(const Outcome<mcp::Url>& url,
                                                     const std::filesystem::path& path, Backing backing) {
    if (!url) {
        return std::unexpected(url.error());
    }
    return t3::CredentialStore::create(path, url->text(), std::move(backing.keyring),
                                       std::move(backing.wait));
}

// Stops at the maximum instead of wrapping. Wrapped, a sum would come out tiny and make an expired
// token look valid.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

} // namespace

T3::T3(boost::asio::thread_pool& blocking, std::string_view endpoint,
       const std::filesystem::path& credential_path, Backing backing) {
    // The store needs the endpoint's text, so it is made before the URL is moved into the shared
    // state.
    auto url = mcp::endpoint_url(endpoint);
    auto store = store_for(url, credential_path, std::move(backing));
    inner_ = std::make_shared<Inner>(blocking, std::move(url), std::move(store));
}

Outcome<Authorization> T3::credentials() const {
    const Inner& inner = *inner_;
    if (!inner.url) {
        return std::unexpected(inner.url.error());
    }
    if (!inner.store) {
        return std::unexpected(inner.store.error());
    }
    auto stored = inner.store->get();
    if (!stored) {
        return std::unexpected(std::move(stored.error()));
    }
    if (!*stored) {
        // The failure text is shared by all copies of the client, so it is read under its mutex.
        // When one is recorded, it replaces the general prompt.
        std::lock_guard lock(inner_->pair_failure_mutex);
        return std::unexpected(inner_->pair_failure.value_or(std::string(pairing_prompt)));
    }
    auto credentials = t3::read_credentials(**stored);
    const std::string endpoint = inner.url->text();
    // A token counts only for the endpoint it was issued for, so after a change of address the
    // user has to pair again.
    if (!credentials || credentials->endpoint != endpoint || credentials->access_token.empty()) {
        return std::unexpected(std::string(pairing_prompt));
    }
    // At time 1000 with the margin of 10, an expiry of 1010 is refused and 1011 is accepted.
    if (credentials->expires_at <= saturating_add(oauth::now(), expiry_margin_seconds)) {
        return std::unexpected(
            "Varnel's T3 authorization expired. Connect again; an uncertain earlier handoff "
            "must be reconciled in T3 before making another.");
    }
    return Authorization{.endpoint = *inner.url, .credentials = std::move(*credentials)};
}

Outcome<std::string> T3::grant_namespace() const {
    auto authorization = credentials();
    if (!authorization) {
        return std::unexpected(std::move(authorization.error()));
    }
    return grant_namespace_of(authorization->endpoint.text(), authorization->credentials.access_token);
}

const Outcome<t3::CredentialStore>& T3::store() const {
    return inner_->store;
}

const Outcome<mcp::Url>& T3::url() const {
    return inner_->url;
}

// The zero byte marks where the endpoint ends. Without it, "ab" with "c" and "a" with "bc" would
// both hash "abc" and share a namespace.
std::string grant_namespace_of(std::string_view endpoint, std::string_view access_token) {
    varnel::crypto::Sha256 hash;
    hash.update(varnel::crypto::bytes_of(endpoint));
    constexpr std::uint8_t separator[] = {0};
    hash.update(separator);
    hash.update(varnel::crypto::bytes_of(access_token));
    return varnel::encoding::hex(hash.finish());
}

} // namespace varnel_server::handoff::t3_client
