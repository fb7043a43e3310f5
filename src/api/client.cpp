/*
 * Sends requests through the shared HTTP agent and turns each way they can go wrong into a
 * `Failure` with a text for the user. Both `fetch` and `stream` send a prepared copy of the
 * request, with the client's limits and redirect rule filled in. They keep the caller's original,
 * because `describe` needs its limits to tell whether the request's own limit or the client's cap
 * ran out. Error statuses are judged here too: after the whole answer for a fetch, and before any
 * of the body for a stream.
 */
#include "api/client.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <string_view>

namespace varnel_desktop::api {
namespace {

using varnel::http_client::Error;

bool is_error_status(int status) {
    return status >= 400 && status <= 599;
}

// Only the ASCII letters A to Z are folded, so the result doesn't depend on the locale.
bool same_without_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The shorter of a request's own limit and the cap.
std::optional<Duration> capped(std::optional<Duration> own, std::optional<Duration> cap) {
    if (!cap) {
        return own;
    }
    // With a cap of 45 s, an own limit of 60 s becomes 45 s, one of 10 s stays, and no limit at
    // all becomes 45 s.
    return own ? std::min(*own, *cap) : *cap;
}

// Whether the cap, not the request's own limit, is what ran out.
bool cap_ran_out(std::optional<Duration> own, std::optional<Duration> cap) {
    // Must agree with `capped`. The comparison is strict, so an own limit equal to the cap counts
    // as the request's own.
    return cap && (!own || *own > *cap);
}

// Whole seconds are shown as such: 10000 ms gives "10 s", while 1500 ms gives "1500 ms".
std::string duration_text(Duration limit) {
    if (limit.count() % 1000 == 0) {
        return fmt::format("{} s", limit.count() / 1000);
    }
    return fmt::format("{} ms", limit.count());
}

} // namespace

Failure status_failure(int status) {
    return {
        .kind = Failure::Kind::http_status, .text = fmt::format("http status: {}", status), .status = status};
}

Settings http_config() {
    return Settings{.connect_limit = std::chrono::seconds(30), .redirects = 5};
}

Settings route_config() {
    Settings settings = http_config();
    settings.overall = std::chrono::seconds(10);
    // A status failure holds only the number, so the answer itself has to come back for a route
    // call to read the server's error text from its body.
    settings.error_statuses_fail = false;
    return settings;
}

// No overall limit is set, since it would cut off a feed that is still delivering; only the single
// waits are bounded.
Settings shared_config(Duration cap) {
    return Settings{.connect_limit = std::chrono::seconds(5), .redirects = 5, .longest_wait = cap};
}

Client::Client(Settings settings)
    : settings_(settings),
      agent_(varnel::http_client::AgentSettings{.connect_limit = settings.connect_limit}) {}

bool carries_token(const Request& request) {
    return std::ranges::any_of(request.headers, [](const Header& header) {
        return same_without_case(header.name, "authorization");
    });
}

Request Client::prepared(Request request, bool follow_redirects) const {
    auto& limits = request.limits;
    // The request's own overall limit wins even when it is longer than the client's, unlike the
    // two waits below, which the cap can shorten.
    if (!limits.overall) {
        limits.overall = settings_.overall;
    }
    limits.per_read = capped(limits.per_read, settings_.longest_wait);
    limits.receive_response = capped(limits.receive_response, settings_.longest_wait);
    // This overwrites whatever the request asked for. A request with the token gets 0 even when
    // the caller allows redirects.
    request.redirects = follow_redirects && !carries_token(request) ? settings_.redirects : 0;
    return request;
}

// Needs the request as the caller gave it. In a prepared one a 60 s read limit is already cut to
// the 45 s cap, so `cap_ran_out` would say no and the wrong text would be shown.
Failure Client::describe(const Error& error, const Request& as_given) const {
    const auto& own = as_given.limits;
    const auto unreachable = [](std::string text) {
        return Failure{.kind = Failure::Kind::unreachable, .text = std::move(text)};
    };
    switch (error.kind) {
    case Error::Kind::overall_limit:
        // Picks the limit the way `prepared` does, so the text names the one that was in force,
        // such as "10 s" for a route call.
        if (const auto limit = own.overall ? own.overall : settings_.overall) {
            return unreachable(
                fmt::format("timeout: the request took longer than {}", duration_text(*limit)));
        }
        return unreachable(error.text());
    case Error::Kind::read_limit:
        return unreachable(cap_ran_out(own.per_read, settings_.longest_wait) ? "timeout: receive body"
                                                                             : error.text());
    case Error::Kind::response_limit:
        return unreachable(cap_ran_out(own.receive_response, settings_.longest_wait) ? "timeout: receive body"
                                                                                     : error.text());
    case Error::Kind::too_large:
        return {.kind = Failure::Kind::read_failed, .text = error.text()};
    case Error::Kind::stopped:
        return {.kind = Failure::Kind::stopped, .text = error.text()};
    case Error::Kind::transport:
        return unreachable(error.text());
    }
    return unreachable(error.text());
}

Outcome<Response> Client::fetch(Request request, FetchOptions options) const {
    // `prepared` works on a copy, which leaves `request` as given for `describe`.
    auto answer =
        agent_.fetch(prepared(request, options.follow_redirects), options.max_body, options.session);
    if (!answer) {
        return std::unexpected(describe(answer.error(), request));
    }
    // Both switches must be on: a call can turn the failure off for itself, but can't turn it on
    // for a client whose settings hand every status back.
    if (settings_.error_statuses_fail && options.error_statuses_fail && is_error_status(answer->status)) {
        return std::unexpected(status_failure(answer->status));
    }
    return std::move(*answer);
}

Outcome<int> Client::stream(Request request, const BodyReader& reader) const {
    // Remembers the status that made the head callback stop the read, so that it can be reported
    // once the agent returns.
    std::optional<int> refused;
    const BodyReader checked{
        .head =
            [&](int status) {
                // An error status stops here, so the caller's own `head` never hears of it.
                if (settings_.error_statuses_fail && is_error_status(status)) {
                    refused = status;
                    return false;
                }
                return !reader.head || reader.head(status);
            },
        .body = reader.body,
    };
    auto status = agent_.stream(prepared(request, true), checked);
    // Checked before the agent's result, so the failure names the HTTP status whatever the agent
    // reports for a read that was stopped.
    if (refused) {
        return std::unexpected(status_failure(*refused));
    }
    if (!status) {
        return std::unexpected(describe(status.error(), request));
    }
    return *status;
}

const Client& shared_client() {
    // A function-local static is made once even when several threads arrive together.
    static const Client client(shared_config());
    return client;
}

} // namespace varnel_desktop::api
