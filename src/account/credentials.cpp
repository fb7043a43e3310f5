/*
 * Writes the three credential strings as one JSON object and reads them back, failing on text that
 * does not parse or lacks a key; emptiness is not checked in reading, so a caller has to ask
 * incomplete() as well.
 */
#include "account/credentials.hpp"

#include "common/json_fields.hpp"

#include <nlohmann/json.hpp>

namespace varnel_desktop::account::store {
namespace json = varnel::json;

bool Credentials::incomplete() const {
    return token.empty() || relay_url.empty() || account_url.empty();
}

std::string to_json(const Credentials& credentials) {
    // ordered_json keeps the order of insertion; the plain json type would sort the keys and put
    // accountUrl first.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["token"] = credentials.token;
    object["relayUrl"] = credentials.relay_url;
    object["accountUrl"] = credentials.account_url;
    // Bytes that are not UTF-8 cannot come from the account server's JSON; replace rather than throw.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<Credentials, std::string> credentials_from_json(std::string_view text) {
    // The text holds the token and the parse error's text goes to the caller, hence quote_input is
    // off.
    const auto tree = json::parse(text, {.quote_input = false});
    if (!tree) {
        return std::unexpected(tree.error().to_string());
    }
    Credentials credentials;
    const json::Field fields[] = {
        {"token", json::Presence::required, json::into(credentials.token, json::read_string)},
        {"relayUrl", json::Presence::required, json::into(credentials.relay_url, json::read_string)},
        {"accountUrl", json::Presence::required, json::into(credentials.account_url, json::read_string)},
    };
    if (auto read = json::read_object(*tree, fields, {.found = json::FoundAs::kind}); !read) {
        return std::unexpected(read.error().to_string());
    }
    return credentials;
}

} // namespace varnel_desktop::account::store
