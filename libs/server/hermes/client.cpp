/*
 * Builds the addresses and headers of Hermes requests, sends the short ones and judges their
 * answers. A short request passes through `endpoint` and `authorization` to the shared agent; a
 * caller such as `create_session` then looks at the status itself before `successful` turns a bad
 * one into an error. The client's fields are set in the constructor and only read afterwards,
 * which lets threads share it. `reachable` stands apart: it uses an agent of its own and sends no
 * key.
 */
#include "server/hermes/client.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "server/auth.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <mutex>
#include <nlohmann/json.hpp>

namespace varnel_server::hermes {
namespace http = varnel::http_client;

namespace {

constexpr std::string_view log_target = "varnel_server::hermes";
// A short request's answer is small; anything far larger is not Hermes talking.
constexpr std::size_t short_answer_bytes = 1 << 20;
constexpr std::chrono::seconds probe_limit{2};

std::string without_trailing_slashes(std::string address) {
    while (!address.empty() && address.back() == '/') {
        address.pop_back();
    }
    return address;
}

// Judges the host as written and resolves no name: one that merely points to this computer through
// DNS does not count. Names ignore case, so "App.LocalHost" passes by its ending, while
// "mylocalhost" fails for want of the dot.
bool is_loopback_host(const boost::urls::url_view& url) {
    switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::ipv6: {
        boost::system::error_code ec;
        const auto address = boost::asio::ip::make_address(url.host_address(), ec);
        return !ec && auth::is_loopback(address);
    }
    case boost::urls::host_type::name: {
        std::string host = url.host_name();
        for (auto& c : host) {
            // `std::tolower` is undefined for negative values, hence the cast to unsigned char
            // first.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return host == "localhost" || host.ends_with(".localhost");
    }
    default:
        return false;
    }
}

// Said once per process, when the first client that sends its key that way is made.
void warn_if_key_goes_in_clear(const std::string& base, const std::string& key) {
    static std::once_flag once;
    // Tested outside `call_once`, so a client with a harmless address does not use up the one
    // warning.
    if (key_goes_in_clear(base, key)) {
        std::call_once(once, [&] {
            varnel::log::warn(
                log_target,
                "the Hermes API key goes to {} over plain http: anyone on the network between can "
                "read it",
                base);
        });
    }
}

} // namespace

Client::Client(std::string base_address, std::string key, std::optional<std::chrono::milliseconds> idle_limit,
               std::optional<std::chrono::milliseconds> overall_limit)
    : base_(without_trailing_slashes(std::move(base_address))), key_(std::move(key)), idle_limit_(idle_limit),
      overall_limit_(overall_limit), agent_(http::AgentSettings{.connect_limit = connect_limit}) {
    // Uses the members, as the constructor's arguments have been moved from by now.
    warn_if_key_goes_in_clear(base_, key_);
}

std::expected<std::string, HermesError>
Client::endpoint(std::initializer_list<std::string_view> segments) const {
    // A bare host name with a port is refused too: the name parses as the scheme and the port as a
    // relative path.
    const auto parsed = boost::urls::parse_uri(base_);
    // A URL without an authority whose path is not absolute (a mail address) cannot take path segments.
    if (!parsed || (!parsed->has_authority() && !parsed->is_path_absolute())) {
        return std::unexpected(HermesError::bad_address(base_));
    }
    boost::urls::url url(*parsed);
    auto path = url.segments();
    // The constructor strips slashes only at the very end of the address, so a path before a query
    // can still end in one. For "/x/?q" the empty last segment goes, and adding "api" gives
    // "/x/api?q" instead of "/x//api?q".
    if (!path.empty() && path.back().empty()) {
        path.pop_back();
    }
    for (const auto segment : segments) {
        path.push_back(segment);
    }
    return std::string(url.buffer());
}

std::vector<http::Header> Client::authorization() const {
    // An empty key is no credential: "Bearer " with nothing after it is not sent.
    if (key_.empty()) {
        return {};
    }
    return {{"authorization", "Bearer " + key_}};
}

std::expected<http::Response, HermesError>
Client::short_request(std::string label, std::string method, std::initializer_list<std::string_view> segments,
                      const nlohmann::ordered_json* body) const {
    auto url = endpoint(segments);
    if (!url) {
        return std::unexpected(url.error());
    }
    http::Request request;
    request.method = std::move(method);
    request.url = std::move(*url);
    request.headers = authorization();
    // A null body sends neither content nor a content type.
    if (body != nullptr) {
        request.headers.push_back({"content-type", "application/json; charset=utf-8"});
        request.body = body->dump(2);
    }
    // The client's own idle and overall limits belong to streamed turns and play no part here.
    request.limits.overall = short_request_limit;
    auto answer = agent_.fetch(request, short_answer_bytes);
    if (!answer) {
        return std::unexpected(from_http(std::move(label), answer.error(), request.limits));
    }
    return std::move(*answer);
}

std::expected<void, HermesError> Client::create_session(std::string_view id) const {
    const nlohmann::ordered_json body = {{"id", id}};
    auto answer = short_request("create session", "POST", {"api", "sessions"}, &body);
    if (!answer) {
        return std::unexpected(answer.error());
    }
    // Has to come before `successful`, which would report 409 as an error.
    if (answer->status == 409) {
        return {};
    }
    if (auto checked = successful("create session", std::move(*answer)); !checked) {
        return std::unexpected(checked.error());
    }
    return {};
}

// Counts characters, not bytes, so the cut never splits one: 300 two-byte letters give 600 bytes.
// A shorter body comes back whole.
std::string excerpt(std::string_view body) {
    if (!varnel::text::is_valid_utf8(body)) {
        return {};
    }
    std::size_t end = 0;
    for (std::size_t taken = 0; taken < excerpt_chars && end < body.size(); ++taken) {
        varnel::text::next_scalar(body, end);
    }
    return std::string(body.substr(0, end));
}

std::expected<http::Response, HermesError> successful(std::string label, http::Response answer) {
    if (answer.status >= 200 && answer.status <= 299) {
        return answer;
    }
    return std::unexpected(HermesError::http_status(
        std::move(label), static_cast<std::uint16_t>(answer.status), excerpt(answer.body)));
}

// Returning false from the head callback makes the agent end the exchange with the error kind
// `stopped`. That is the expected way out here, so it counts as an answer; any other error means
// the URL is not reachable.
bool reachable(const std::string& url) {
    const http::Agent probe(http::AgentSettings{.connect_limit = connect_limit});
    http::Request request;
    request.url = url;
    request.limits.overall = probe_limit;
    int status = 0;
    // The body is not wanted: the reader stops the exchange as soon as the head has come.
    const http::BodyReader head_only{.head =
                                         [&](int answered) {
                                             status = answered;
                                             return false;
                                         },
                                     .body = {}};
    const auto answer = probe.stream(request, head_only);
    const bool head_came = answer || answer.error().kind == http::Error::Kind::stopped;
    return head_came && status >= 200 && status <= 299;
}

// An empty key, an address that does not parse and any scheme but http all give false. Plain http
// to another machine on the local network gives true, because only this computer is exempt.
bool key_goes_in_clear(std::string_view base_address, std::string_view key) {
    if (key.empty()) {
        return false;
    }
    const auto parsed = boost::urls::parse_uri(base_address);
    if (!parsed || parsed->scheme_id() != boost::urls::scheme::http) {
        return false;
    }
    return !is_loopback_host(*parsed);
}

} // namespace varnel_server::hermes
