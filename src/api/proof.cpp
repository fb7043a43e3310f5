/*
 * Makes a listener show that it knows the token before the token is handed out. `proven_token`
 * looks the token up, asks whether it may go to the address, then has `check_listener` send a
 * random challenge and compare the answer with a proof computed here. No result is kept, so each
 * check is a new exchange.
 */
#include "api/proof.hpp"

#include "api/token.hpp"
#include "api/trust.hpp"
#include "common/encoding.hpp"
#include "common/identity.hpp"
#include "common/json_reader.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <unistd.h>

namespace varnel_desktop::api {
namespace {

constexpr std::size_t challenge_bytes = 32;

[[nodiscard]] Outcome<std::string> fresh_challenge() {
    std::array<std::uint8_t, challenge_bytes> bytes{};
    if (::getentropy(bytes.data(), bytes.size()) != 0) {
        return std::unexpected(Failure{.kind = Failure::Kind::unreachable,
                                       .text = fmt::format("no random challenge: {}", std::strerror(errno))});
    }
    // The 32 bytes become 64 hexadecimal digits, which need no escaping in the query.
    return varnel::encoding::hex(bytes);
}

// A body that is not JSON, is no object, or has no string under "proof" counts as no proof, not as
// an error of its own.
bool holds_proof(std::string_view body, std::string_view expected) {
    const auto parsed = varnel::json::parse(body);
    if (!parsed || !parsed->is(varnel::json::Kind::object)) {
        return false;
    }
    const auto* proof = parsed->find("proof");
    return proof != nullptr && proof->is(varnel::json::Kind::string) && proof->text == expected;
}

} // namespace

std::string_view without_trailing_slashes(std::string_view base) {
    while (base.ends_with('/')) {
        base.remove_suffix(1);
    }
    return base;
}

Outcome<Proof> check_listener(std::string_view base, std::string_view token, Duration limit,
                              varnel::http_client::Session* session) {
    const auto challenge = fresh_challenge();
    if (!challenge) {
        return std::unexpected(challenge.error());
    }
    const std::string expected = varnel::identity::proof(token, *challenge);
    Request request;
    request.url = fmt::format("{}/health?challenge={}", without_trailing_slashes(base), *challenge);
    request.limits.overall = limit;
    // Error statuses are let through as answers, so that a listener that replies with one is told
    // apart from none replying. Redirects stay off so that the answer is the listener's own.
    const auto answer = shared_client().fetch(
        request, FetchOptions{.follow_redirects = false, .error_statuses_fail = false, .session = session});
    if (!answer) {
        return std::unexpected(answer.error());
    }
    // An error status decides before the body is read: a 503 is `not_proven` even with the right
    // proof in it. Other statuses, a 302 included, are judged by their body.
    if (answer->status >= 400 && answer->status <= 599) {
        return Proof::not_proven;
    }
    return holds_proof(answer->body, expected) ? Proof::proven : Proof::not_proven;
}

Failure proof_failure(std::string_view base, const Outcome<Proof>& outcome) {
    // Meant for outcomes other than `proven`: an outcome that holds a value gets the `unverified`
    // text without a look at which value it is. Every failure becomes `unreachable`, also that of
    // making the challenge.
    if (!outcome) {
        return {.kind = Failure::Kind::unreachable,
                .text = fmt::format("server_unreachable: {}", outcome.error().text)};
    }
    return {.kind = Failure::Kind::unverified,
            .text = fmt::format("server_unverified: what answers at {} can't prove it's varnel-server with "
                                "this computer's token, so nothing is sent to it",
                                without_trailing_slashes(base))};
}

Outcome<std::optional<std::string>> proven_token(std::string_view base,
                                                 varnel::http_client::Session* session) {
    auto found = token();
    if (!found) {
        // A missing token is a success holding an empty optional, so callers have to check both
        // the outcome and the optional in it.
        return std::nullopt;
    }
    base = without_trailing_slashes(base);
    // Asked before the challenge goes out, so a refused address is sent nothing at all.
    if (auto allowed = token_may_go_to(base); !allowed) {
        return std::unexpected(allowed.error());
    }
    const auto outcome = check_listener(base, *found, proof_limit, session);
    if (!outcome || *outcome != Proof::proven) {
        return std::unexpected(proof_failure(base, outcome));
    }
    return found;
}

} // namespace varnel_desktop::api
