#pragma once
// The HTTP clients every server call of the desktop side uses, built on the shared blocking client
// (libs/common/http_client): no proxy, certificate and host checks on. Three configurations:
// - `http_config`: one-off calls (the account sign-in): 30 s to connect, up to 5 redirects, an error status
//   (400 to 599) as the failure "http status: N";
// - `route_config`: each route call's own client: `http_config` with a 10 s limit on the whole call and
//   every status handed back as an answer;
// - `shared_client`: one per process (the event stream, the identity proof, the agent's readers): 5 s to
//   connect, up to 5 redirects, error statuses as failures, and no single wait for the server longer than
//   45 s, which fails as "timeout: receive body".
// A request that carries the `Authorization` header never follows a redirect, whatever the configuration:
// the token goes only to the address that proved it holds it.
//
// Every failure is a kind and a text meant for the user (failure.hpp).

#include "api/failure.hpp"
#include "common/http_client.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

namespace varnel_desktop::api {

template <class T> using Result = std::expected<T, std::string>;

using Duration = std::chrono::milliseconds;
using varnel::http_client::BodyReader;
using varnel::http_client::Header;
using varnel::http_client::Request;
using varnel::http_client::Response;

inline constexpr Duration read_cap = std::chrono::seconds(45);

struct Settings {
    std::optional<Duration> connect_limit{}; // none: the library's default
    std::optional<Duration> overall{};       // the whole call
    std::size_t redirects = 0;               // followed at most, on a request without the token
    bool error_statuses_fail = true;         // 400 to 599 as the failure "http status: N"
    std::optional<Duration> longest_wait{};  // any single wait for the server, "timeout: receive body"
};

[[nodiscard]] Settings http_config();
[[nodiscard]] Settings route_config();
// The shared client's settings; tests give a shorter cap than 45 s.
[[nodiscard]] Settings shared_config(Duration cap = read_cap);

// What one call may change of its client's settings.
struct FetchOptions {
    std::size_t max_body = varnel::http_client::unbounded; // a longer body fails the call
    bool follow_redirects = true;                          // as configured; false follows none
    bool error_statuses_fail = true;                       // as configured; false hands every status back
    varnel::http_client::Session* session = nullptr;       // the connections it may share (http_client.hpp)
};

class Client {
public:
    explicit Client(Settings settings);

    // The whole answer, its body collected.
    [[nodiscard]] Outcome<Response> fetch(Request request, FetchOptions options = {}) const;
    // The answer's status once its body has gone through the reader.
    [[nodiscard]] Outcome<int> stream(Request request, const BodyReader& reader) const;

private:
    Request prepared(Request request, bool follow_redirects) const;
    Failure describe(const varnel::http_client::Error& error, const Request& as_given) const;

    Settings settings_;
    varnel::http_client::Agent agent_;
};

// The process-wide client, made on first use and kept until the process ends.
[[nodiscard]] const Client& shared_client();

// The failure of an answer with an error status: "http status: 401".
[[nodiscard]] Failure status_failure(int status);

// Whether the request carries the `Authorization` header.
[[nodiscard]] bool carries_token(const Request& request);

} // namespace varnel_desktop::api
