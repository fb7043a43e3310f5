/*
 * Trades a sign-in code for a token with one blocking POST, and gives a token back with another.
 * Both calls go through post(), which gathers status and body under a size cap and leaves it to
 * the caller to judge the status. exchange_code checks in an order that matters: transport,
 * status, JSON shape, token form, and only then the relay and the Mac id, because from there on a
 * failure has a well-formed token to revoke through sign_out. No state outlives a call, and each
 * post builds its own client.
 */
#include "account/exchange.hpp"

#include "account/addresses.hpp"
#include "api/client.hpp"
#include "common/json_fields.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace varnel_desktop::account {
namespace json = varnel::json;
namespace {

constexpr std::size_t max_answer_bytes = 10 * 1024 * 1024;
constexpr std::size_t max_mac_id_bytes = 128;
constexpr std::size_t max_email_bytes = 254;

// The one-off client's settings, with 20 s for the whole call, no redirect, and every status an answer.
api::Client account_client() {
    auto settings = api::http_config();
    settings.overall = std::chrono::seconds(20);
    settings.redirects = 0;
    // A 401 or 404 has to arrive as an Answer: sign_out counts 401 as success, and refusal_code
    // reads the body of a refusal.
    settings.error_statuses_fail = false;
    return api::Client(settings);
}

struct Answer {
    int status = 0;
    std::string body;
    bool too_large = false; // the body went past max_answer_bytes and was not read to its end
};

// The answer, or the client's text when none came.
[[nodiscard]] std::expected<Answer, std::string> post(api::Request request) {
    Answer answer;
    const api::BodyReader reader{
        .head =
            [&](int status) {
                answer.status = status;
                return true;
            },
        .body =
            [&](std::string_view bytes) {
                // Checked before appending, so the body never grows past the cap of 10,485,760
                // bytes. With 10,485,000 held, a piece of 1,000 is dropped whole and the transfer
                // stopped.
                if (answer.body.size() + bytes.size() > max_answer_bytes) {
                    answer.too_large = true;
                    return false;
                }
                answer.body.append(bytes);
                return true;
            },
    };
    const auto streamed = account_client().stream(std::move(request), reader);
    // A read stopped by the body callback is no transport failure: too_large tells the two apart,
    // and the status already received still reaches the caller.
    if (!streamed && !answer.too_large) {
        return std::unexpected(streamed.error().text);
    }
    return answer;
}

// The server's `error` string, or empty when the body is cut short, is not a JSON object, or holds
// no string there. {"error":"no_relay"} gives no_relay, {"error":5} gives an empty string; the
// status then has to explain the refusal.
std::string refusal_code(const Answer& answer) {
    if (answer.too_large) {
        return {};
    }
    const auto tree = json::parse(answer.body, {.quote_input = false});
    if (!tree || !tree->is(json::Kind::object)) {
        return {};
    }
    const auto* error = tree->find("error");
    return error != nullptr && error->is(json::Kind::string) ? error->text : std::string();
}

// The answer as read, with only its shape checked. exchange_code judges the values before they
// become a SignedIn.
struct TokenAnswer {
    std::string token;
    std::string mac_id;
    std::string relay_url;
    std::optional<std::string> email;
    bool active = false;
};

// Unwraps the nested object, so that "mac":{"id":"m1"} fills mac_id with m1. An error inside it
// fails the whole token answer.
[[nodiscard]] json::Read<std::string> read_mac_id(const json::Value& value) {
    std::string id;
    const json::Field fields[] = {{"id", json::Presence::required, json::into(id, json::read_string)}};
    if (auto read = json::read_object(value, fields); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return id;
}

// A null counts the same as a missing key: no address. Any other kind is left to read_string.
[[nodiscard]] json::Read<std::optional<std::string>> read_email(const json::Value& value) {
    if (value.is(json::Kind::null)) {
        return std::optional<std::string>();
    }
    return json::read_string(value);
}

// Bad JSON and a wrong shape both give none; the reader's text is dropped, since the caller
// reports one fixed reason for either.
std::optional<TokenAnswer> read_token_answer(std::string_view body) {
    const auto tree = json::parse(body, {.quote_input = false});
    if (!tree) {
        return std::nullopt;
    }
    TokenAnswer answer;
    const json::Field fields[] = {
        {"token", json::Presence::required, json::into(answer.token, json::read_string)},
        {"mac", json::Presence::required, json::into(answer.mac_id, read_mac_id)},
        {"relayUrl", json::Presence::required, json::into(answer.relay_url, json::read_string)},
        {"email", json::Presence::optional, json::into(answer.email, read_email)},
        {"active", json::Presence::required, json::into(answer.active, json::read_bool)},
    };
    if (!json::read_object(*tree, fields)) {
        return std::nullopt;
    }
    return answer;
}

// Trims first, because white space at the end would hide the slashes from ends_with: "relay// "
// becomes "relay". Text made of slashes alone becomes empty.
std::string relay_without_trailing(std::string_view relay_url) {
    std::string_view relay = varnel::text::trim(relay_url);
    while (relay.ends_with('/')) {
        relay.remove_suffix(1);
    }
    return std::string(relay);
}

// Visible ASCII only, without the space: the token goes into an Authorization header, where a line
// break would end the header. Bytes from 0x80 up fail whether char is signed or not.
bool is_token(std::string_view token) {
    return token.size() >= token_prefix.size() && token.starts_with(token_prefix) &&
           std::ranges::all_of(token, [](char c) { return c >= 0x21 && c <= 0x7E; });
}

// Drops a token the account server issued, asking it first to revoke it; whether it could is not the point.
Failure revoked(const store::Credentials& credentials, std::string_view reason) {
    [[maybe_unused]] const auto ignored = sign_out(credentials);
    // Unexpected keeps only a view of the reason, so callers must pass text that outlives the
    // failure, such as a string literal.
    return Failure{Unexpected{reason}};
}

} // namespace

std::expected<SignedIn, Failure> exchange_code(std::string_view server, std::string_view code,
                                               std::string_view verifier) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["code"] = code;
    body["verifier"] = verifier;
    api::Request request;
    request.method = "POST";
    request.url = std::string(server) + "/api/auth/mac/token";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body.dump();
    const auto answer = post(std::move(request));
    if (!answer) {
        return std::unexpected(Failure{Unreachable{answer.error()}});
    }
    // Judged before the size, so an oversized refusal still reports its status, with an empty
    // code.
    if (answer->status != 200) {
        return std::unexpected(Failure{
            Refused{.code = refusal_code(*answer), .status = static_cast<std::uint16_t>(answer->status)}});
    }
    // A body that went past the cap is incomplete and is not parsed; it ends as the same failure
    // as a malformed one.
    const auto token_answer = answer->too_large ? std::nullopt : read_token_answer(answer->body);
    if (!token_answer) {
        return std::unexpected(Failure{Unexpected{"not a sign-in"}});
    }
    // account_url is the server this call was made to, not anything the answer says, so a later
    // sign_out goes back to where the token came from. The record is built before the checks
    // because revoked() needs it.
    store::Credentials credentials{.token = token_answer->token,
                                   .relay_url = relay_without_trailing(token_answer->relay_url),
                                   .account_url = std::string(server)};
    // Not revoked: text that fails is_token is not fit to be sent in a header. Past this check,
    // each failure goes through revoked().
    if (!is_token(credentials.token)) {
        return std::unexpected(Failure{Unexpected{"no token"}});
    }
    if (!relay_belongs_to(credentials.relay_url, server)) {
        return std::unexpected(revoked(credentials, "a relay that isn't its own"));
    }
    if (token_answer->mac_id.empty() || token_answer->mac_id.size() > max_mac_id_bytes) {
        return std::unexpected(revoked(credentials, "no computer"));
    }
    // The email is optional, so an unusable one is dropped rather than failing the sign-in: 254
    // bytes are kept, 255 give none.
    auto email = token_answer->email;
    if (email && (email->empty() || email->size() > max_email_bytes)) {
        email.reset();
    }
    return SignedIn{.mac_id = token_answer->mac_id,
                    .credentials = std::move(credentials),
                    .email = std::move(email),
                    .active = token_answer->active};
}

std::expected<void, std::string> sign_out(const store::Credentials& credentials) {
    // Comes before the request is built, so the token is never sent to an address that
    // is_allowed_server refuses. This covers the revoking done by exchange_code too.
    if (!is_allowed_server(credentials.account_url)) {
        return std::unexpected("the account server isn't https");
    }
    api::Request request;
    request.method = "POST";
    request.url = credentials.account_url + "/api/auth/mac/sign-out";
    request.headers = {{"Authorization", "Bearer " + credentials.token}};
    request.body = std::string();
    const auto answer = post(std::move(request));
    if (!answer) {
        return std::unexpected(answer.error());
    }
    if (answer->status == 204 || answer->status == 401) {
        return {};
    }
    return std::unexpected(fmt::format("HTTP {}", answer->status));
}

} // namespace varnel_desktop::account
