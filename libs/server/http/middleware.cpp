/*
 * Wraps one handler in another: `require_token` answers 401 before the inner handler runs, and
 * `log_requests` times the inner handler and writes a line once it has answered. The token check
 * computes a trust flag from the app's setting, the web headers and the named host, and passes it
 * to `auth::authorized` with the peer and the authorization header. Both wrappers keep the inner
 * handler in their closure. The only state shared between requests is the atomic request counter.
 */
#include "server/http/middleware.hpp"

#include "server/auth.hpp"
#include "server/http/api/api_error.hpp"

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <fmt/format.h>

namespace varnel_server::http {
namespace {

namespace asio = boost::asio;
using varnel::log::Level;

// Relaxed increments are enough, since the number only has to be unique and orders no other
// memory. It advances only while debug logging is on for `http`.
std::atomic<std::uint64_t> request_counter{0};

// One of these headers being there is enough; what it says is not compared. A same-origin page is
// therefore treated like a foreign one and needs the token.
bool from_web_page(const api::Request& request) {
    for (const std::string_view name : {"origin", "sec-fetch-site", "referer"}) {
        if (request.header(name)) {
            return true;
        }
    }
    return false;
}

// Checks both places where a request can name its host: the Host header and the authority. Each
// one that is present must name the loopback, so a loopback Host does not make up for a foreign
// authority.
bool host_names_loopback(const api::Request& request) {
    const auto hosts = request.header_values("host");
    if (!hosts.empty()) {
        if (!api::is_visible_ascii(hosts.front()) || !trusted_loopback_authority(hosts.front())) {
            return false;
        }
        // A second Host value refuses the request even when the first names the loopback, because
        // it would be unclear which one counts.
        if (hosts.size() > 1) {
            return false;
        }
    }
    return !request.authority || trusted_loopback_authority(*request.authority);
}

// Takes decimal digits only, up to 65535; an empty text is no port. The limit is tested after each
// digit, so `value` never grows past 655359 and cannot overflow however long the text is. "65536"
// stands at 6553 after four digits and fails on the fifth.
bool is_port(std::string_view digits) {
    if (digits.empty()) {
        return false;
    }
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) {
            return false;
        }
    }
    return true;
}

} // namespace

// Cuts off the port, then accepts the name `localhost` in any case or an IP literal of the
// loopback. For "[::1]:8080" the bracket is at 4, so the host is "[::1]" and the rest ":8080".
bool trusted_loopback_authority(std::string_view authority) {
    if (authority.find('@') != std::string_view::npos || authority.ends_with(':')) {
        return false;
    }
    if (authority.empty() || !boost::urls::parse_authority(authority)) {
        return false;
    }
    // Without userinfo an authority is a host, then an optional ':' and port; only an IP literal holds
    // colons.
    std::size_t host_end = 0;
    if (authority.front() == '[') {
        host_end = authority.find(']');
        if (host_end == std::string_view::npos) {
            return false;
        }
        ++host_end;
    } else {
        // Without a port `find` gives npos, which `substr` below would answer with an exception;
        // the minimum turns it into the full length and leaves `rest` empty.
        host_end = std::min(authority.find(':'), authority.size());
    }
    std::string_view host = authority.substr(0, host_end);
    const std::string_view rest = authority.substr(host_end);
    if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) {
        return false;
    }
    if (api::equals_ignoring_case(host, "localhost")) {
        return true;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    boost::system::error_code ec;
    // Parses literals only and looks up no name, so a host name other than `localhost` fails here,
    // even one that resolves to this machine.
    const auto address = asio::ip::make_address(std::string(host), ec);
    if (ec) {
        return false;
    }
    if (address.is_v4()) {
        return address.to_v4().to_bytes()[0] == 127;
    }
    const auto v6 = address.to_v6();
    return v6.scope_id() == 0 && v6.is_loopback();
}

api::Handler require_token(std::shared_ptr<const api::App> app, api::Handler inner) {
    // The coroutine reads `app` and `inner` from the closure, not from its own frame, so the
    // returned handler has to stay alive until its awaitable has finished.
    return [app = std::move(app),
            inner = std::move(inner)](api::Request& request) -> asio::awaitable<api::Response> {
        const bool trusted = app->trust_loopback && !from_web_page(request) && host_names_loopback(request);
        const asio::ip::address* peer = request.peer ? &*request.peer : nullptr;
        if (!auth::authorized(peer, request.header("authorization"), app->token, trusted)) {
            co_return api::to_response(api::ApiError::unauthorized());
        }
        co_return co_await inner(request);
    };
}

namespace {

// A handler that throws is answered 500; what it threw goes into the log line, never to the client.
asio::awaitable<api::Response> answer_or_failure(const api::Handler& inner, api::Request& request) {
    std::exception_ptr panic;
    try {
        co_return co_await inner(request);
    } catch (...) {
        panic = std::current_exception();
    }
    api::Response response = api::Response::json(500, R"({"error":"the server failed while answering"})");
    response.failure = api::ServerFailure{"stopped unexpectedly: " + varnel::log::exception_text(panic)};
    co_return response;
}

} // namespace

api::Handler log_requests(api::Handler inner) {
    return [inner = std::move(inner)](api::Request& request) -> asio::awaitable<api::Response> {
        if (varnel::log::enabled(Level::debug, "http")) {
            const std::uint64_t number = request_counter.fetch_add(1, std::memory_order_relaxed) + 1;
            request.span = varnel::log::Span::open(Level::debug, "http", {varnel::log::field("req", number)},
                                                   request.span);
        }
        // Copied before the call, because the inner handler gets the request by mutable reference
        // and the log line should show what arrived.
        const std::string method = request.method;
        const std::string path = request.path_and_query;
        const bool chunks = request.path.ends_with("/chunks");
        const auto start = std::chrono::steady_clock::now();

        // An exception comes back from here as a 500 response with `failure` set, so a request
        // whose handler threw still gets its line.
        api::Response response = co_await answer_or_failure(inner, request);

        const auto elapsed = std::chrono::steady_clock::now() - start;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        const bool refused = response.status >= 400 && response.status <= 499;
        Level level = Level::info;
        // A failure outranks the method. Otherwise a chunk upload answered 200 is logged at debug
        // and one answered 404 at info, while a GET answered 404 stays at debug.
        if (response.failure) {
            level = Level::error;
        } else if (method != "POST" || (chunks && !refused)) {
            level = Level::debug;
        }
        if (varnel::log::enabled(level, "http")) {
            std::string line = fmt::format("{} {} → {} ({} ms)", method, path, response.status, ms);
            if (response.failure) {
                line += ": " + response.failure->text;
            }
            varnel::log::event(level, "http", request.span, {}, line);
        }
        co_return response;
    };
}

} // namespace varnel_server::http
