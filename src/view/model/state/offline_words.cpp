#include "view/model/state/offline_words.hpp"

#include "api/client.hpp"

#include <fmt/format.h>

namespace varnel_desktop::view::model::state {

namespace {

// How `api::status_failure` begins.
constexpr std::string_view error_status = "http status: ";

constexpr std::string_view keeps_trying =
    "Varnel keeps trying. If it stays offline, choose Quit Varnel Completely and open Varnel again: that "
    "starts its server anew.";

std::string_view without_trailing_slashes(std::string_view server) {
    while (server.ends_with('/')) {
        server.remove_suffix(1);
    }
    return server;
}

std::pair<std::string, std::string> sentences(std::string_view reason, std::string_view at) {
    if (reason.starts_with("server_unverified:")) {
        return {fmt::format("Something other than Varnel's server is answering at {}.", at),
                "Nothing is sent to it. Quit the program that took this address, then try again."};
    }
    if (reason == api::status_failure(401)) {
        return {fmt::format("Varnel's server at {} didn't accept this computer's token.", at),
                std::string(keeps_trying)};
    }
    if (reason.starts_with(error_status)) {
        return {fmt::format("Varnel's server at {} answered with an error.", at), std::string(keeps_trying)};
    }
    return {fmt::format("Varnel's server isn't answering at {}.", at), std::string(keeps_trying)};
}

} // namespace

OfflineWords offline_words(std::string_view reason, std::string_view server) {
    auto [problem, advice] = sentences(reason, without_trailing_slashes(server));
    std::string details = fmt::format("{}\n{}", problem, advice);
    if (!reason.empty()) {
        details += fmt::format("\n\nWhy: {}", reason);
    }
    return {std::move(problem), std::move(advice), std::move(details)};
}

} // namespace varnel_desktop::view::model::state
