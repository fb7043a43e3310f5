/*
 * Pairs with a T3 server over OAuth with PKCE and stores the access token it grants. OAuth::begin
 * reads the two metadata documents, registers a client and draws the random verifier and state;
 * the object it returns holds what the later steps must repeat. OAuth::pair posts the user's
 * pairing code, takes the redirect target from the answer and passes it through callback, which
 * checks state and issuer and yields the authorization code. exchange then trades that code and
 * the verifier for a token. Each step returns at its first failure, and credentials are stored as
 * the very last act.
 */
#include "server/handoff/oauth/oauth.hpp"

#include "common/crypto.hpp"
#include "common/encoding.hpp"
#include "common/form.hpp"
#include "common/text.hpp"
#include "server/handoff/mcp/fields.hpp"
#include "server/handoff/mcp/http.hpp"
#include "server/handoff/oauth/random.hpp"
#include "server/handoff/oauth/same_origin_url.hpp"
#include "server/handoff/oauth/store_credentials.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace varnel_server::handoff::oauth {
namespace {

namespace http_client = varnel::http_client;
namespace json = varnel::json;
using ordered_json = nlohmann::ordered_json;

// Bytes allowed in the "redirectTo" text; anything longer is refused before it is parsed.
constexpr std::size_t max_redirect_to = 16384;
constexpr std::size_t max_callback = 16384;
constexpr std::size_t max_code = 4096;
// In seconds, 31 days of 86,400 each. expires_in refuses a longer lifetime instead of shortening
// it.
constexpr std::uint64_t max_expires_in = 2'678'400;
constexpr std::string_view invalid_pairing = "T3 returned an invalid pairing response.";

std::string without_trailing_slashes(std::string text) {
    while (text.ends_with('/')) {
        text.pop_back();
    }
    return text;
}

http_client::Request get(const mcp::Url& url) {
    http_client::Request request;
    request.url = url.text();
    return request;
}

http_client::Request post(const mcp::Url& url, std::string content_type, std::string body) {
    http_client::Request request;
    request.method = "POST";
    request.url = url.text();
    request.headers = {{"Content-Type", std::move(content_type)}};
    request.body = std::move(body);
    return request;
}

http_client::Request post_json(const mcp::Url& url, const ordered_json& body) {
    // The replace handler swaps invalid UTF-8 for replacement characters. With the library's
    // default handler, dump would throw on a badly encoded string such as a mistyped pairing code.
    return post(url, "application/json", body.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

// The JSON of the answer to the request; `unanswered` when no answer head arrived.
[[nodiscard]] Paired<json::Value> fetch_json(const mcp::Client& client, http_client::Request request,
                                             std::string_view unanswered) {
    // The transport error is dropped in favour of the caller's sentence, which says what the
    // request was for. Errors in an answer that did arrive come from json_response.
    const auto answer = client.fetch(std::move(request));
    if (!answer) {
        return std::unexpected(std::string(unanswered));
    }
    return mcp::json_response(*answer);
}

[[nodiscard]] Paired<mcp::Url> metadata_url(const mcp::Url& endpoint, std::string_view path) {
    auto url = mcp::resolve_url(endpoint, path);
    if (!url) {
        return std::unexpected("Invalid T3 metadata URL.");
    }
    return std::move(*url);
}

// The resolved endpoint under the key, on the MCP endpoint's origin.
[[nodiscard]] Paired<mcp::Url> oauth_endpoint(const json::Value& metadata, std::string_view key,
                                              const mcp::Url& endpoint) {
    auto text = mcp::required(metadata, key);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    return same_origin_url(*text, endpoint);
}

// Splits on runs of ASCII whitespace and yields no empty words: " a  b " gives "a" and "b". The
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    while (true) {
        const auto start = text.find_first_not_of(" \t\n\r\f\v");
        if (start == std::string_view::npos) {
            return out;
        }
        text.remove_prefix(start);
        const auto end = text.find_first_of(" \t\n\r\f\v");
        out.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
}

// The value of a query parameter named exactly once; a name given twice counts as absent.
std::optional<std::string> single(const std::vector<varnel::form::Pair>& pairs, std::string_view name) {
    std::optional<std::string> found;
    for (const auto& pair : pairs) {
        if (pair.key == name) {
            if (found) {
                return std::nullopt;
            }
            found = pair.value;
        }
    }
    return found;
}

// Accepts "Bearer", "BEARER" and other mixes of case. Letters are folded by hand as ASCII, so the
// locale plays no part.
bool is_bearer(std::string_view type) {
    return type.size() == 6 && std::ranges::equal(type, std::string_view("bearer"), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// None for a missing field, a number written as a string, a fraction, zero or a value above the
// limit. The caller treats none as a failed exchange, so no lifetime is ever assumed.
std::optional<std::uint64_t> expires_in(const json::Value& token) {
    const json::Value* value = token.is(json::Kind::object) ? token.find("expires_in") : nullptr;
    if (value == nullptr || !value->is(json::Kind::number)) {
        return std::nullopt;
    }
    const auto* whole = std::get_if<std::uint64_t>(&value->number);
    if (whole == nullptr || *whole < 1 || *whole > max_expires_in) {
        return std::nullopt;
    }
    return *whole;
}

// The S256 challenge of PKCE: the hash travels with the decision request, and the verifier itself
// is first sent in exchange, where the server can check that both came from the same client.
std::string code_challenge(std::string_view verifier) {
    return varnel::encoding::base64url(varnel::crypto::sha256(varnel::crypto::bytes_of(verifier)));
}

// Steps of the protected-resource metadata: the issuer it names, without trailing slashes.
[[nodiscard]] Paired<std::string> discover_issuer(const mcp::Client& client, const mcp::Url& endpoint) {
    const auto url = metadata_url(endpoint, "/.well-known/oauth-protected-resource/mcp");
    if (!url) {
        return std::unexpected(url.error());
    }
    const auto resource =
        fetch_json(client, get(*url), "Could not discover T3 OAuth. Check T3 Code's external MCP URL.");
    if (!resource) {
        return std::unexpected(resource.error());
    }
    const auto named = mcp::required(*resource, "resource");
    if (!named) {
        return std::unexpected(named.error());
    }
    // An exact text comparison against the normalised endpoint, so metadata that spells the same
    // address differently, for instance with a capital in the host, does not match.
    if (*named != endpoint.text()) {
        return std::unexpected("T3 OAuth metadata describes a different MCP resource.");
    }
    // Just the first listed server is considered; later entries are not tried when it is
    // unsuitable.
    const json::Value* servers = resource->find("authorization_servers");
    if (servers == nullptr || !servers->is(json::Kind::array) || servers->elements.empty() ||
        !servers->elements.front().is(json::Kind::string)) {
        return std::unexpected("T3 did not advertise an OAuth issuer.");
    }
    const auto issuer = same_origin_url(servers->elements.front().text, endpoint);
    if (!issuer) {
        return std::unexpected(issuer.error());
    }
    // The authorization-server metadata is read from the root of the origin, with no issuer path
    // in its address, so an issuer that has a path could not be looked up that way.
    if (issuer->path != "/") {
        return std::unexpected("T3 advertised an unsupported OAuth issuer.");
    }
    return without_trailing_slashes(issuer->text());
}

// The token endpoint is kept in the OAuth object for exchange; the registration endpoint is needed
// just once, inside begin.
struct ServerEndpoints {
    mcp::Url token;
    mcp::Url registration;
};

// Steps of the authorization-server metadata: the same issuer, PKCE without a client secret, and its
// endpoints on the MCP endpoint's origin.
[[nodiscard]] Paired<ServerEndpoints> read_server(const mcp::Client& client, const mcp::Url& endpoint,
                                                  std::string_view issuer) {
    const auto url = metadata_url(endpoint, "/.well-known/oauth-authorization-server");
    if (!url) {
        return std::unexpected(url.error());
    }
    const auto server = fetch_json(client, get(*url), "Could not read T3's OAuth metadata.");
    if (!server) {
        return std::unexpected(server.error());
    }
    const auto named = mcp::required(*server, "issuer");
    if (!named) {
        return std::unexpected(named.error());
    }
    // Only trailing slashes are evened out on this side. The issuer passed in is already
    // normalised, so the server has to name it in that same spelling.
    if (without_trailing_slashes(*named) != issuer) {
        return std::unexpected("T3's OAuth issuer does not match its resource metadata.");
    }
    // Both are required by what is sent later: the decision carries an S256 challenge, and the
    // token request carries a client id but no secret.
    if (!mcp::contains(*server, "code_challenge_methods_supported", "S256") ||
        !mcp::contains(*server, "token_endpoint_auth_methods_supported", "none")) {
        return std::unexpected("T3 OAuth does not support Varnel's secure PKCE flow.");
    }
    // The authorization endpoint is never called (the decision stands in for it), yet it must be T3's own.
    if (const auto authorization = oauth_endpoint(*server, "authorization_endpoint", endpoint);
        !authorization) {
        return std::unexpected(authorization.error());
    }
    auto token = oauth_endpoint(*server, "token_endpoint", endpoint);
    if (!token) {
        return std::unexpected(token.error());
    }
    auto registration = oauth_endpoint(*server, "registration_endpoint", endpoint);
    if (!registration) {
        return std::unexpected(registration.error());
    }
    return ServerEndpoints{std::move(*token), std::move(*registration)};
}

// Registers a public client, one without a secret, for the authorization-code grant. The redirect
// address given here has to be the same one sent with the decision and again in exchange, which is
// why begin stores it unchanged.
[[nodiscard]] Paired<std::string> register_client(const mcp::Client& client, const mcp::Url& registration,
                                                  const std::string& redirect_uri) {
    const ordered_json body = {{"client_name", "Varnel"},
                               {"redirect_uris", ordered_json::array({redirect_uri})},
                               {"token_endpoint_auth_method", "none"},
                               {"grant_types", ordered_json::array({"authorization_code"})},
                               {"response_types", ordered_json::array({"code"})}};
    const auto registered =
        fetch_json(client, post_json(registration, body), "Could not register Varnel with T3 OAuth.");
    if (!registered) {
        return std::unexpected(registered.error());
    }
    return mcp::required(*registered, "client_id");
}

// The failure a decision's status stands for; none for a 2xx answer, which is read on.
std::optional<std::string_view> decision_failure(int status) {
    if (status >= 200 && status <= 299) {
        return std::nullopt;
    }
    if (status >= 300 && status <= 399) {
        return "T3 redirected the pairing request. Use its direct MCP address; Varnel never forwards pairing "
               "codes "
               "through redirects.";
    }
    // Tested before the general 4xx case, which would otherwise report a missing pairing route
    // (404) as a rejected code. 501 is picked out of the 5xx range for the same reason.
    if (status == 404 || status == 405 || status == 501) {
        return "This T3 version does not support in-app pairing. Update T3 Code and try again.";
    }
    if (status >= 400 && status <= 499) {
        return "T3 rejected that pairing code or its permissions. Create a fresh code in this T3 instance's "
               "Settings → Sharing & access with Supervised access, then try again.";
    }
    // Reached by the remaining 5xx statuses and by anything outside 200 to 599.
    return "T3 could not complete pairing. Check this T3 instance, then try a fresh pairing code.";
}

} // namespace

// The order matters: the issuer is needed to check the server metadata, and that metadata gives
// the registration endpoint. Each call that gets that far registers a new client with the server.
Paired<OAuth> OAuth::begin(mcp::Url endpoint, std::string redirect_uri, std::string callback_path) {
    const auto client = mcp::http();
    auto issuer = discover_issuer(client, endpoint);
    if (!issuer) {
        return std::unexpected(std::move(issuer.error()));
    }
    auto server = read_server(client, endpoint, *issuer);
    if (!server) {
        return std::unexpected(std::move(server.error()));
    }
    auto client_id = register_client(client, server->registration, redirect_uri);
    if (!client_id) {
        return std::unexpected(std::move(client_id.error()));
    }
    auto verifier = random();
    if (!verifier) {
        return std::unexpected(std::move(verifier.error()));
    }
    // Drawn separately from the verifier because the state is sent in the decision request and
    // comes back in the redirect, while the verifier must stay unsent until exchange.
    auto state = random();
    if (!state) {
        return std::unexpected(std::move(state.error()));
    }
    // Filled in only after every step has succeeded, so a caller never receives a half-prepared
    // pairing. The moves also wait until here because the endpoint and redirect address are still
    // used above.
    OAuth pairing;
    pairing.endpoint_ = std::move(endpoint);
    pairing.issuer_ = std::move(*issuer);
    pairing.token_endpoint_ = std::move(server->token);
    pairing.client_id_ = std::move(*client_id);
    pairing.verifier_ = std::move(*verifier);
    pairing.state_ = std::move(*state);
    pairing.redirect_uri_ = std::move(redirect_uri);
    pairing.callback_path_ = std::move(callback_path);
    return pairing;
}

// Takes the pairing by value and moves it on into exchange, so one prepared state serves one
// attempt. Failures before exchange leave the store untouched.
Paired<void> OAuth::pair(OAuth state, std::string_view code, const t3::CredentialStore& store) {
    const auto decision_url = same_origin_url("/oauth/mcp/decision", state.endpoint_);
    if (!decision_url) {
        return std::unexpected(decision_url.error());
    }
    const auto client = mcp::http();
    const ordered_json body = {
        {"authorization",
         {{"response_type", "code"},
          {"client_id", state.client_id_},
          {"redirect_uri", state.redirect_uri_},
          {"code_challenge", code_challenge(state.verifier_)},
          {"code_challenge_method", "S256"},
          {"state", state.state_},
          {"resource", state.endpoint_.text()}}},
        {"decision", {{"_tag", "pairing-code"}, {"access", "approval-required"}, {"code", code}}}};
    // Fetched directly and not through fetch_json, so that the status can be turned into a
    // specific message before the body is read as JSON.
    const auto answer = client.fetch(post_json(*decision_url, body));
    if (!answer) {
        return std::unexpected(
            "Could not reach this T3 instance to pair. Check its address and try a fresh pairing code.");
    }
    if (const auto failure = decision_failure(answer->status)) {
        return std::unexpected(std::string(*failure));
    }
    const auto decided = mcp::json_response(*answer);
    if (!decided) {
        return std::unexpected(decided.error());
    }
    const auto redirect_to = mcp::required(*decided, "redirectTo");
    if (!redirect_to) {
        return std::unexpected(redirect_to.error());
    }
    auto target = redirect_to->size() > max_redirect_to ? std::nullopt : mcp::parse_url(*redirect_to);
    if (!target) {
        return std::unexpected(std::string(invalid_pairing));
    }
    auto destination = *target;
    destination.query.reset();
    if (destination.text() != state.redirect_uri_) {
        return std::unexpected(
            "T3 returned a pairing response for a different destination. No credentials were "
            "saved.");
    }
    // T3 answered with where it would have sent a browser; that target is read here as its request would be.
    const std::string request =
        "GET " + target->path + "?" + target->query.value_or("") + " HTTP/1.1\r\n\r\n";
    // Reusing callback puts this target through the same path, state and issuer checks as a
    // request line. Its failure means a declined authorization and is passed on; an empty result
    // means the target did not fit this pairing.
    auto authorization_code = state.callback(request);
    if (!authorization_code) {
        return std::unexpected(std::move(authorization_code.error()));
    }
    if (!*authorization_code) {
        return std::unexpected(std::string(invalid_pairing) + " No credentials were saved.");
    }
    return exchange(std::move(state), **authorization_code, store);
}

// Has three outcomes: the authorization code, none for a request that does not belong to this
// pairing, and a failure when the server reports an error with the right state and issuer. It
// changes nothing in the object.
Paired<std::optional<std::string>> OAuth::callback(std::string_view request) const {
    if (request.size() > max_callback || !varnel::text::is_valid_utf8(request)) {
        return std::nullopt;
    }
    // The request line is all that is examined; headers after the first line feed are ignored.
    std::string_view line = request.substr(0, request.find('\n'));
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    const auto parts = words(line);
    // A request line has three words: method, target and version, of which the version is not
    // checked. The target must start with "/" because it is appended to a host below and would
    // otherwise run on into the host part of that address.
    if (parts.size() != 3 || parts[0] != "GET" || !parts[1].starts_with('/')) {
        return std::nullopt;
    }
    const auto url = mcp::parse_url("http://127.0.0.1" + std::string(parts[1]));
    if (!url || url->path != callback_path_) {
        return std::nullopt;
    }
    const auto pairs = varnel::form::parse(url->query.value_or(""));
    const auto given_state = single(pairs, "state");
    const auto given_issuer = single(pairs, "iss");
    // Checked before the error parameter, so a request without the right state and issuer yields
    // none and cannot make the pairing look declined. The issuer is compared as stored, without a
    // trailing slash.
    if (!given_state || *given_state != state_ || !given_issuer || *given_issuer != issuer_) {
        return std::nullopt;
    }
    // Looked at before the code, so an answer carrying both counts as declined.
    if (single(pairs, "error")) {
        return std::unexpected(
            "T3 authorization was declined. Connect again if you'd like to allow task handoffs.");
    }
    auto code = single(pairs, "code");
    if (!code || code->empty() || code->size() > max_code) {
        return std::nullopt;
    }
    return code;
}

// Sends the code together with the verifier, and repeats the client id, redirect address and
// resource from the decision request. The answer is checked in full, for type, scopes, lifetime
// and token, before anything is stored.
Paired<void> OAuth::exchange(OAuth state, std::string_view code, const t3::CredentialStore& store) {
    const auto client = mcp::http();
    const std::string body = varnel::form::encode({{"grant_type", "authorization_code"},
                                                   {"code", std::string(code)},
                                                   {"redirect_uri", state.redirect_uri_},
                                                   {"client_id", state.client_id_},
                                                   {"code_verifier", state.verifier_},
                                                   {"resource", state.endpoint_.text()}});
    const auto token =
        fetch_json(client, post(state.token_endpoint_, "application/x-www-form-urlencoded", body),
                   "Could not exchange T3's authorization code. Connect again.");
    if (!token) {
        return std::unexpected(token.error());
    }
    const auto type = mcp::required(*token, "token_type");
    if (!type) {
        return std::unexpected(type.error());
    }
    if (!is_bearer(*type)) {
        return std::unexpected("T3 returned an unsupported authorization token.");
    }
    const auto scope = mcp::required(*token, "scope");
    if (!scope) {
        return std::unexpected(scope.error());
    }
    // These views point into the scope text, which therefore has to stay alive until both checks
    // are done.
    const auto granted = words(*scope);
    const auto has = [&](std::string_view word) { return std::ranges::find(granted, word) != granted.end(); };
    // Whole words are compared and both are needed; their order and additional scopes do not
    // matter. "orchestration:read" alone is refused, as tasks could not be started with it.
    if (!has("orchestration:read") || !has("orchestration:operate")) {
        return std::unexpected("T3 granted read-only access. Connect again and choose Supervised "
                               "(approval-required) access to start tasks.");
    }
    const auto lifetime = expires_in(*token);
    if (!lifetime) {
        return std::unexpected("T3 returned an invalid authorization expiry.");
    }
    auto access_token = mcp::required(*token, "access_token");
    if (!access_token) {
        return std::unexpected(access_token.error());
    }
    const std::uint64_t issued = now();
    // Compares before adding, so the sum cannot wrap round to a time in the past; it stops at the
    // largest value instead. Normally it is a plain sum: issued at 1,000 with a lifetime of 3,600
    // gives 4,600.
    const std::uint64_t expires_at = issued > std::numeric_limits<std::uint64_t>::max() - *lifetime
                                         ? std::numeric_limits<std::uint64_t>::max()
                                         : issued + *lifetime;
    // The token is stored with the normalised endpoint text, the same spelling that was sent as
    // the resource.
    return store_credentials(store, {state.endpoint_.text(), std::move(*access_token), expires_at});
}

} // namespace varnel_server::handoff::oauth
