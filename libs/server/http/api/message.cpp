/*
 * Looks up headers by name for requests and answers, builds JSON answers and lists the bytes of a
 * streamed piece. Names are compared through equals_ignoring_case in all lookups. The lookups and
 * BodyPiece::parts return views, so the object they came from must stay alive and unchanged while
 * they are used.
 */
#include "server/http/api/message.hpp"

namespace varnel_server::http::api {
namespace {

// Changes A to Z only, whatever the locale; bytes beyond ASCII must match exactly.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// When a header is repeated, the first one wins; Request::header_values gives them all.
std::optional<std::string_view> first_header(const std::vector<Header>& headers, std::string_view name) {
    for (const Header& h : headers) {
        if (equals_ignoring_case(h.name, name)) {
            return h.value;
        }
    }
    return std::nullopt;
}

} // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// An empty value passes. Byte 127 and all from 128 up fail, so a value with non-ASCII UTF-8 is
// refused.
bool is_visible_ascii(std::string_view bytes) {
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (!(b == '\t' || (b >= 32 && b <= 126))) {
            return false;
        }
    }
    return true;
}

std::vector<std::string_view> Request::header_values(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const Header& h : headers) {
        if (equals_ignoring_case(h.name, name)) {
            values.push_back(h.value);
        }
    }
    return values;
}

std::optional<std::string_view> Request::header(std::string_view name) const {
    return first_header(headers, name);
}

std::vector<std::string_view> BodyPiece::parts() const {
    std::vector<std::string_view> parts;
    parts.reserve(shared_.size() + 1);
    // A piece made from shared bytes alone has no own bytes, and this keeps an empty part out of
    // the list. Own bytes come before shared ones.
    if (!own_.empty()) {
        parts.emplace_back(own_);
    }
    for (const auto& bytes : shared_) {
        parts.emplace_back(*bytes);
    }
    return parts;
}

// Leaves `failure` and `stream` unset; to_response adds the failure mark afterwards.
Response Response::json(int status, std::string body) {
    Response response;
    response.status = status;
    response.headers.push_back(Header{"content-type", "application/json"});
    response.body = std::move(body);
    return response;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
    return first_header(headers, name);
}

} // namespace varnel_server::http::api
