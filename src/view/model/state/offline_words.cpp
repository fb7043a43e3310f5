/*
 * Picks a problem sentence and an advice sentence by the kind of failure, then joins them with the
 * failure's own text into the longer details.
 */
#include "view/model/state/offline_words.hpp"

#include <fmt/format.h>

namespace varnel_desktop::view::model::state {

namespace {

constexpr int unauthorized = 401;

constexpr std::string_view keeps_trying =
    "Varnel keeps trying. If it stays offline, choose Quit Varnel Completely and open Varnel again: that "
    "starts its server anew.";

// Strips every trailing slash, so "host//" reads "host" in a sentence. The result is a view into
// the caller's text and must not outlive it.
std::string_view without_trailing_slashes(std::string_view server) {
    while (server.ends_with('/')) {
        server.remove_suffix(1);
    }
    return server;
}

std::pair<std::string, std::string> sentences(const api::Failure& reason, std::string_view at) {
    using Kind = api::Failure::Kind;
    if (reason.kind == Kind::unverified) {
        return {fmt::format("Something other than Varnel's server is answering at {}.", at),
                "Nothing is sent to it. Quit the program that took this address, then try again."};
    }
    // This test has to come before the general http_status one, which would otherwise take a 401
    // too.
    if (reason.kind == Kind::http_status && reason.status == unauthorized) {
        return {fmt::format("Varnel's server at {} didn't accept this computer's token.", at),
                std::string(keeps_trying)};
    }
    if (reason.kind == Kind::http_status) {
        return {fmt::format("Varnel's server at {} answered with an error.", at), std::string(keeps_trying)};
    }
    return {fmt::format("Varnel's server isn't answering at {}.", at), std::string(keeps_trying)};
}

} // namespace

OfflineWords offline_words(const api::Failure& reason, std::string_view server) {
    auto [problem, advice] = sentences(reason, without_trailing_slashes(server));
    // The details are built while problem and advice still hold their text; the return moves both
    // out.
    std::string details = fmt::format("{}\n{}", problem, advice);
    if (!reason.text.empty()) {
        // An empty reason adds nothing, so no bare "Why:" is left hanging.
        details += fmt::format("\n\nWhy: {}", reason.text);
    }
    return {std::move(problem), std::move(advice), std::move(details)};
}

} // namespace varnel_desktop::view::model::state
