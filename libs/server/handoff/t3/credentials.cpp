/*
 * Turns one connection's authorization into the text its store keeps, and back. Writing gives the
 * object form; reading takes that form or a three-element array, chosen by the kind of the parsed
 * root. Both directions give nothing rather than a partial result. An empty token or a past expiry
 * passes here, so the caller has to judge them.
 */
#include "server/handoff/t3/credentials.hpp"

#include "common/json_fields.hpp"
#include "common/text.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace varnel_server::handoff::t3 {
namespace {

namespace json = varnel::json;

constexpr auto any_whole_number = std::numeric_limits<std::uint64_t>::max();

std::optional<Credentials> from_array(const json::Value& value) {
    // Array elements carry no names, so position alone decides their meaning; two or four elements
    // are refused rather than guessed at.
    if (value.elements.size() != 3) {
        return std::nullopt;
    }
    auto endpoint = json::read_string(value.elements[0]);
    auto token = json::read_string(value.elements[1]);
    auto expires = json::read_whole_number(value.elements[2], any_whole_number);
    if (!endpoint || !token || !expires) {
        return std::nullopt;
    }
    return Credentials{std::move(*endpoint), std::move(*token), *expires};
}

} // namespace

std::optional<std::string> write_credentials(const Credentials& credentials) {
    // With its default error handler, dump() throws on invalid UTF-8, so both texts are checked
    // before the record is built.
    if (!varnel::text::is_valid_utf8(credentials.endpoint) ||
        !varnel::text::is_valid_utf8(credentials.access_token)) {
        return std::nullopt;
    }
    const nlohmann::ordered_json record = {{"endpoint", credentials.endpoint},
                                           {"access_token", credentials.access_token},
                                           {"expires_at", credentials.expires_at}};
    return record.dump();
}

std::optional<Credentials> read_credentials(std::string_view stored) {
    const auto value = json::parse(stored, {.quote_input = false});
    if (!value) {
        return std::nullopt;
    }
    if (value->is(json::Kind::array)) {
        return from_array(*value);
    }
    // The field readers write straight into this local, which is returned only once the whole
    // object was accepted.
    Credentials credentials;
    const json::Field fields[] = {
        {"endpoint", json::Presence::required, json::into(credentials.endpoint, json::read_string)},
        {"access_token", json::Presence::required, json::into(credentials.access_token, json::read_string)},
        {"expires_at", json::Presence::required,
         [&](const json::Value& v) {
             return json::assign(credentials.expires_at, json::read_whole_number(v, any_whole_number));
         }},
    };
    if (!json::read_object(*value, fields)) {
        return std::nullopt;
    }
    return credentials;
}

} // namespace varnel_server::handoff::t3
