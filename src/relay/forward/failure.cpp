/*
 * Maps failure kinds to their code words and builds failures whose text starts with that word.
 * `code` is the one source of the words, and both `failure` overloads go through it.
 */
#include "relay/forward/failure.hpp"

#include "relay/replay_cache.hpp"

#include <fmt/format.h>
#include <utility>

namespace varnel_desktop::relay::forward {

std::string_view code(Failure::Kind kind) {
    using Kind = Failure::Kind;
    switch (kind) {
    case Kind::cannot_open:
        return "cannot_open";
    case Kind::stale_request:
        // The three replay kinds borrow their words from the replay cache, so both places use the
        // same one.
        return error_code(ReplayRefusal::stale_request);
    case Kind::replayed_request:
        return error_code(ReplayRefusal::replayed_request);
    case Kind::rate_limited:
        return error_code(ReplayRefusal::rate_limited);
    case Kind::bad_method:
        return "bad_method";
    case Kind::bad_path:
        return "bad_path";
    case Kind::server_unverified:
        return "server_unverified";
    case Kind::server_unreachable:
        return "server_unreachable";
    case Kind::server_read_failed:
        return "server_read_failed";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new kind lacks a case.
    return "server_unreachable";
}

bool of_server(Failure::Kind kind) {
    using Kind = Failure::Kind;
    return kind == Kind::server_unverified || kind == Kind::server_unreachable ||
           kind == Kind::server_read_failed;
}

Failure failure(Failure::Kind kind) {
    return {.kind = kind, .text = std::string(code(kind))};
}

Failure failure(Failure::Kind kind, std::string_view description) {
    // For example, `bad_path` with the description "no slash" gives "bad_path: no slash".
    return {.kind = kind, .text = fmt::format("{}: {}", code(kind), description)};
}

Failure of_proof(api::Failure failure) {
    // Every kind other than `unverified` counts as the server being unreachable.
    const auto kind = failure.kind == api::Failure::Kind::unverified ? Failure::Kind::server_unverified
                                                                     : Failure::Kind::server_unreachable;
    return {.kind = kind, .text = std::move(failure.text)};
}

} // namespace varnel_desktop::relay::forward
