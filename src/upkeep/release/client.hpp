#pragma once
// The HTTP client of the release list and the release archives. It goes only to an https address, or to
// http on exactly 127.0.0.1 (a release server run on this computer, as in the tests); it uses no proxy,
// follows no redirect (a redirect answer is a failed request), gives up on a connection after 30 s, and sends
// "Varnel/{version}" as its user agent.
//
//     auto client = release::client(address, std::chrono::seconds(30), std::chrono::seconds(30));
//     if (!client) return std::unexpected(client.error()); // "releases are only fetched over https"
//     auto answer = client->fetch(release::list_limit);

#include "common/http_client.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace varnel_desktop::upkeep::release {

class Client {
public:
    // The whole answer to a GET of the client's address, its body at most `max_body` bytes.
    [[nodiscard]] std::expected<varnel::http_client::Response, varnel::http_client::Error>
    fetch(std::size_t max_body) const;

    // The answer to a GET of the client's address, its body handed to `reader` piece by piece.
    [[nodiscard]] std::expected<int, varnel::http_client::Error>
    stream(const varnel::http_client::BodyReader& reader) const;

    const std::string& address() const { return address_; }

private:
    friend std::expected<Client, std::string> client(std::string_view, std::chrono::seconds,
                                                     std::chrono::seconds);
    Client(std::string address, std::chrono::seconds overall, std::chrono::seconds per_read);
    // The one GET every call makes, with our user agent.
    varnel::http_client::Request request() const;

    std::string address_;
    varnel::http_client::Limits limits_;
    varnel::http_client::Agent agent_;
};

// A client for `address` whose every request ends within `overall` and waits at most `per_read` for the
// next bytes of its answer; "releases are only fetched over https" for an address it may not go to.
[[nodiscard]] std::expected<Client, std::string>
client(std::string_view address, std::chrono::seconds overall, std::chrono::seconds per_read);

// The text of a failed request: "{message}: {the client's description}".
std::string failed(std::string_view message, const varnel::http_client::Error& error);
// The text of an answer with an error status: "{message} (HTTP {status})".
std::string failed(std::string_view message, int status);

} // namespace varnel_desktop::upkeep::release
