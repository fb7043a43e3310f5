/*
 * Sorts one request into a verdict by tests that run from the outside in: method and path, host,
 * state, then error or code. The order matters, because only the last two verdicts end the wait,
 * and both lie behind the state check. It keeps nothing between calls; the caller supplies the
 * port and the awaited state.
 */
#include "account/callback.hpp"

#include "account/pkce.hpp"
#include "common/crypto.hpp"
#include "common/form.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <vector>

namespace varnel_desktop::account {
namespace {

// The value of a parameter named exactly once.
std::optional<std::string> single(const std::vector<varnel::form::Pair>& pairs, std::string_view name) {
    const auto named = [&](const varnel::form::Pair& pair) { return pair.key == name; };
    if (std::ranges::count_if(pairs, named) != 1) {
        return std::nullopt;
    }
    return std::ranges::find_if(pairs, named)->value;
}

bool is_code(std::string_view code) {
    return code.size() == code_length && code.starts_with(code_prefix) &&
           is_base64url(code.substr(code_prefix.size()));
}

} // namespace

Verdict judge(const CallbackRequest& request, std::uint16_t port, std::string_view state) {
    // Without a query or fragment this is npos and the whole target is compared; "/callback/" does
    // not match.
    const auto path_end = request.target.find_first_of("?#");
    if (request.method != "GET" || request.target.substr(0, path_end) != "/callback") {
        return {.kind = Verdict::Kind::not_found, .code = {}};
    }
    // A missing host header is an empty optional, which never equals the text, so it is refused
    // too.
    if (request.host != fmt::format("127.0.0.1:{}", port)) {
        return {.kind = Verdict::Kind::bad_request, .code = {}};
    }
    const auto query_start = request.target.find('?');
    const auto pairs = query_start == std::string_view::npos
                           ? std::vector<varnel::form::Pair>()
                           : varnel::form::parse(request.target.substr(query_start + 1));
    const auto given_state = single(pairs, "state");
    // Lengths are no secret; every byte of equal-length texts is compared.
    if (!given_state || given_state->size() != state.size() ||
        !varnel::crypto::constant_time_equal(varnel::crypto::bytes_of(*given_state),
                                             varnel::crypto::bytes_of(state))) {
        return {.kind = Verdict::Kind::bad_request, .code = {}};
    }
    // Tested before the code, so a request carrying both counts as declined.
    if (single(pairs, "error")) {
        return {.kind = Verdict::Kind::declined, .code = {}};
    }
    auto code = single(pairs, "code");
    if (!code || !is_code(*code)) {
        return {.kind = Verdict::Kind::bad_request, .code = {}};
    }
    return {.kind = Verdict::Kind::code, .code = std::move(*code)};
}

} // namespace varnel_desktop::account
