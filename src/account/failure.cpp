/*
 * Turns a Failure into the one sentence the user reads. message() visits the variant with
 * Sentence, which has an overload for each alternative and carries the host for those that name
 * the server. A Refused goes on to refused_sentence, which looks at the server's code first and
 * the status second.
 */
#include "account/failure.hpp"

#include <fmt/format.h>

namespace varnel_desktop::account {
namespace {

// A known code wins over the status: no_relay with 404 gives the relay sentence, while an empty or
// unknown code with 404 gives the advice to add the computer by hand. Anything else, say 503
// without a code, shows its number.
std::string refused_sentence(const Refused& refused, std::string_view host) {
    if (refused.code == "no_relay") {
        return "The relay isn't open yet. Try again later.";
    }
    if (refused.code == "invalid_code") {
        return "That sign-in ran out or was already used. Click Sign in to try again.";
    }
    if (refused.code == "rate_limited") {
        return "Too many sign-ins from here. Wait a few minutes and try again.";
    }
    if (refused.code == "too_many_macs") {
        return fmt::format(
            "Your account has the most computers it can. Remove one at {}/account, then sign in again.",
            host);
    }
    if (refused.status == 404) {
        return fmt::format(
            "{} can't sign a computer in this way yet. Add this computer by hand at {}/account, and paste "
            "its token under Use a different relay.",
            host, host);
    }
    return fmt::format("{} couldn't sign this computer in (HTTP {}). Try again in a minute.", host,
                       refused.status);
}

// std::visit needs an overload for every alternative, all with one return type, so a new kind of
// failure does not compile until it has its sentence here. The host is only a view and must stay
// valid during the visit.
struct Sentence {
    std::string_view host;

    std::string operator()(const Cancelled&) const { return "Sign-in cancelled."; }
    std::string operator()(const Declined&) const {
        return "Sign-in was cancelled in the browser. Nothing was added.";
    }
    std::string operator()(const TimedOut&) const {
        return "Sign-in timed out waiting for the browser. Click Sign in to try again.";
    }
    std::string operator()(const Start& failed) const { return "Couldn't start signing in: " + failed.text; }
    std::string operator()(const Unreachable& unreachable) const {
        return fmt::format("Couldn't reach {}: {}", host, unreachable.text);
    }
    std::string operator()(const Refused& refused) const { return refused_sentence(refused, host); }
    // The reason stands in parentheses inside the sentence, so it has to be a short phrase without
    // a full stop, such as "no computer".
    std::string operator()(const Unexpected& unexpected) const {
        return fmt::format("{} answered something unexpected ({}).", host, unexpected.reason);
    }
    std::string operator()(const NotKept& not_kept) const {
        return fmt::format("Signed in, but the token couldn't be kept on this {}: {}. Nothing was added.",
                           "computer", not_kept.text);
    }
};

} // namespace

std::string Failure::message(std::string_view host) const {
    return std::visit(Sentence{host}, kind);
}

} // namespace varnel_desktop::account
