/*
 * Carries a route call from its checked path to its answer. `send` sets up a client for the one
 * call, and `send_once` builds the request, has the address cleared for the token and fetches. A
 * 401 leads to at most one repeat. The path builders are used before that, and `done` after it,
 * when only success or an error text matters.
 */
#include "api/route_call.hpp"

#include "api/proof.hpp"
#include "api/token.hpp"
#include "api/trust.hpp"
#include "common/text.hpp"

#include <fmt/format.h>

namespace varnel_desktop::api::route {
namespace {

constexpr int unauthorized = 401;

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string address(std::string_view base, const Call& call) {
    std::string url(call.trim_base ? without_trailing_slashes(base) : base);
    return url + call.path;
}

[[nodiscard]] Outcome<Response> send_once(const Client& client, std::string_view base,
                                          const std::optional<std::string>& token, const Call& call) {
    Request request;
    request.method = call.method;
    request.url = address(base, call);
    request.body = call.body;
    if (call.json_body) {
        request.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
    }
    if (token) {
        // Part of each attempt, so a repeat with another token has that token cleared too before
        // it goes into a header.
        if (auto cleared = cleared_for(base, *token); !cleared) {
            return std::unexpected(cleared.error());
        }
        request.headers.push_back(bearer(*token));
    }
    auto answer = client.fetch(std::move(request), FetchOptions{.max_body = call.max_body});
    // Covers 300 to 399, and only when a token was sent; without one, such an answer is handed
    // back like other statuses.
    if (answer && token && answer->status >= 300 && answer->status < 400) {
        return std::unexpected(
            Failure{.kind = Failure::Kind::redirect,
                    .text = fmt::format("the server answered with a redirect (HTTP {}), which is never "
                                        "followed with this computer's token",
                                        answer->status),
                    .status = answer->status});
    }
    return answer;
}

} // namespace

Call post(std::string path) {
    // An empty string, not an absent body: the optional is set, unlike in a plain GET.
    return Call{.method = "POST", .path = std::move(path), .body = std::string()};
}

Call post_json(std::string path, std::string json) {
    return Call{.method = "POST", .path = std::move(path), .body = std::move(json), .json_body = true};
}

Outcome<Response> send(std::string_view base, const std::optional<std::string>& token, const Call& call) {
    Settings settings = route_config();
    if (call.overall) {
        settings.overall = call.overall;
    }
    const Client client(settings);
    auto answer = send_once(client, base, token, call);
    if (!answer || answer->status != unauthorized) {
        return answer;
    }
    // The server may have started since with a token of its own; a stale one is not worth a failure.
    const auto fresh = api::token();
    // The same token would only repeat the refused request, so the 401 itself is returned. If the
    // caller gave none and one is found now, the two differ and the call is repeated with it.
    if (!fresh || fresh == token) {
        return answer;
    }
    // Whatever this attempt gives is final, even another 401.
    return send_once(client, base, fresh, call);
}

Result<std::string> capture_path(std::string_view id, std::string_view rest) {
    auto segment = id_segment(id);
    if (!segment) {
        return segment;
    }
    return fmt::format("/captures/{}{}", *segment, rest);
}

Result<std::string> conversation_path(std::string_view id, std::string_view rest) {
    auto segment = id_segment(id);
    if (!segment) {
        return segment;
    }
    return fmt::format("/conversations/{}{}", *segment, rest);
}

// Only the failure's text survives; a caller that needs the kind or the status has to use the
// outcome itself.
Result<void> done(Outcome<Response> outcome, const Describe& describe) {
    auto answer = failed(std::move(outcome), describe);
    if (!answer) {
        return std::unexpected(std::move(answer.error().text));
    }
    return {};
}

// Hyphens at 8, 13, 18 and 23 and 32 digits make the 36 characters; the loop ends at the first
// character out of place. What passes holds no slash, dot or percent sign, so it goes into a path
// without encoding. Upper-case digits pass and are kept.
Result<std::string> id_segment(std::string_view id) {
    bool uuid_form = id.size() == 36;
    for (std::size_t i = 0; uuid_form && i < id.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        uuid_form = hyphen_place ? id[i] == '-' : is_hex(id[i]);
    }
    if (!uuid_form) {
        return std::unexpected(fmt::format("{} is not an id of this server", varnel::text::quoted(id)));
    }
    return std::string(id);
}

} // namespace varnel_desktop::api::route
