/*
 * Builds a GET request and adds the token only after `cleared_for` has passed the URL's origin.
 * Without a token the request is returned at once, its URL not parsed here.
 */
#include "api/get.hpp"

#include "api/token.hpp"
#include "api/trust.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

namespace varnel_desktop::api {
namespace {

// Scheme and authority: where the server's `/health` is.
[[nodiscard]] Outcome<std::string> origin(std::string_view url) {
    const auto parsed = boost::urls::parse_absolute_uri(url);
    // A relative address fails to parse, and one like "mailto:a" parses but has no authority to
    // ask for a proof.
    if (!parsed || !parsed->has_authority()) {
        return std::unexpected(
            Failure{.kind = Failure::Kind::unverified,
                    .text = fmt::format("server_unverified: {} is no http or https address, so this "
                                        "computer's token is not sent to it",
                                        url)});
    }
    return fmt::format("{}://{}", parsed->scheme(), parsed->encoded_authority());
}

} // namespace

Outcome<Request> get(std::string_view url, const std::optional<std::string>& token) {
    Request request;
    request.url = std::string(url);
    if (!token) {
        return request;
    }
    const auto base = origin(url);
    if (!base) {
        return std::unexpected(base.error());
    }
    if (auto cleared = cleared_for(*base, *token); !cleared) {
        return std::unexpected(cleared.error());
    }
    request.headers.push_back(bearer(*token));
    return request;
}

} // namespace varnel_desktop::api
