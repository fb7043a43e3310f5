/*
 * Does the part of request decoding that does not depend on the record type. body_object turns
 * body text into a cleaned-up JSON object for the body readers, read_query_fields drives a table
 * of query fields, and Invalid::to_string words the failures of both paths.
 */
#include "server/http/api/api_decode.hpp"

#include "common/text.hpp"
#include "server/text/json.hpp"

#include <unordered_map>

namespace varnel_server::http::api {
namespace {

// An object's members with each repeated key's last value, at the place where the key last appears.
void keep_last_of_repeated(std::vector<json::Member>& members) {
    std::unordered_map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < members.size(); ++i) {
        last[members[i].key] = i;
    }
    // As many distinct keys as members means nothing is repeated, so the list is left untouched.
    if (last.size() == members.size()) {
        return;
    }
    std::vector<json::Member> kept;
    kept.reserve(last.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        // For keys a, b, a the map holds a at 2 and b at 1, so index 0 is dropped and the result
        // is b, then a with its later value.
        if (last.at(members[i].key) == i) {
            kept.push_back(std::move(members[i]));
        }
    }
    members = std::move(kept);
}

} // namespace

std::string Invalid::to_string() const {
    struct Text {
        std::string operator()(const Malformed& m) const { return "malformed JSON: " + m.error.to_string(); }
        std::string operator()(const NotObject&) const { return "the body must be a JSON object"; }
        std::string operator()(const Body& b) const { return b.error.to_string(); }
        std::string operator()(const Query& q) const { return q.error.to_string(); }
    };
    // The visitor has one overload for each alternative, so a new kind of failure needs its own
    // text here before this compiles.
    return std::visit(Text{}, kind);
}

std::expected<json::Value, Invalid> body_object(std::string_view body) {
    // Lets a record with only optional fields be read from no body at all, while one with required
    // fields fails on the missing key and not on JSON syntax.
    if (body.empty()) {
        json::Value empty;
        empty.kind = json::Kind::object;
        return empty;
    }
    // Read as sent: a stray byte or a lone surrogate is refused with the reader's text, never stored
    // changed.
    auto value = json::parse(body);
    if (!value) {
        return std::unexpected(Invalid{Invalid::Malformed{std::move(value.error())}});
    }
    if (!value->is(json::Kind::object)) {
        return std::unexpected(Invalid{Invalid::NotObject{}});
    }
    // Repeats must be settled before nulls are dropped: `{"a":1,"a":null}` then leaves `a` absent,
    // while the other order would bring back the 1.
    keep_last_of_repeated(value->members);
    std::erase_if(value->members, [](const json::Member& m) { return m.value.is(json::Kind::null); });
    return std::move(*value);
}

json::Done read_query_fields(std::span<const varnel::form::Pair> pairs, std::span<const QueryField> fields) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& pair : pairs) {
        std::size_t f = 0;
        while (f < fields.size() && fields[f].key != pair.key) {
            ++f;
        }
        if (f == fields.size()) {
            continue;
        }
        // Tested before the value is read, so `hours=1&hours=x` fails as a duplicate and not for
        // the unreadable `x`.
        if (seen[f]) {
            return std::unexpected(json::FieldError{{}, json::duplicate_field(pair.key), {}});
        }
        seen[f] = true;
        if (auto read = fields[f].read(pair.value); !read) {
            return std::unexpected(json::FieldError{{pair.key}, std::move(read.error()), {}});
        }
    }
    // Runs after all pairs, so a bad or repeated value is reported ahead of a missing key; among
    // several missing keys the first in table order is named.
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].presence == json::Presence::required && !seen[f]) {
            return std::unexpected(json::FieldError{{}, json::missing_field(fields[f].key), {}});
        }
    }
    return {};
}

} // namespace varnel_server::http::api
