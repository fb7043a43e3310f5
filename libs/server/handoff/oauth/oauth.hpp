#pragma once
// Pairing with a T3 server by OAuth 2.0 (authorization code with PKCE S256, the metadata of RFC 9728 and
// RFC 8414, dynamic registration) where the user's consent is a one-time code typed into Varnel instead of a
// browser: the code goes to T3's decision endpoint with the authorization request, T3 answers with the
// redirect target, which is read in memory as the callback would have been (no socket is opened), and the
// authorization code is exchanged for a token that is stored in the connection's credential store.
//
// No request of a pairing carries an Authorization header, follows a redirect, or goes to another origin than
// the MCP endpoint's. Neither the typed code nor the authorization code is stored or logged. Everything
// blocks: run it on the blocking pool.
//
//     auto pairing = OAuth::begin(endpoint, redirect_uri, callback_path);
//     if (!pairing) return fail(pairing.error());
//     if (auto paired = OAuth::pair(std::move(*pairing), code, store); !paired) return fail(paired.error());

#include "server/handoff/mcp/url.hpp"
#include "server/handoff/t3/credential_store.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::handoff::oauth {

template <class T> using Paired = std::expected<T, std::string>;

class OAuth {
public:
    // Reads both metadata documents, registers Varnel as a client and makes the verifier and the state.
    [[nodiscard]] static Paired<OAuth> begin(mcp::Url endpoint, std::string redirect_uri,
                                             std::string callback_path);
    // Posts the decision with the normalised code, reads the redirect target and exchanges its code.
    [[nodiscard]] static Paired<void> pair(OAuth state, std::string_view code,
                                           const t3::CredentialStore& store);
    // The authorization code of a callback request for this pairing; none when the text is not one.
    [[nodiscard]] Paired<std::optional<std::string>> callback(std::string_view request) const;
    [[nodiscard]] static Paired<void> exchange(OAuth state, std::string_view code,
                                               const t3::CredentialStore& store);

    const std::string& issuer() const { return issuer_; }
    const std::string& state() const { return state_; }

private:
    OAuth() = default;

    mcp::Url endpoint_;
    std::string issuer_;
    mcp::Url token_endpoint_;
    std::string client_id_;
    std::string verifier_;
    std::string state_;
    std::string redirect_uri_;
    std::string callback_path_;
};

} // namespace varnel_server::handoff::oauth
