/*
 * Opens the listening TCP socket for a configured host and port, and formats endpoints as text.
 * `bind` works out which endpoints to try and gives each to `bind_one`, returning the first
 * acceptor that listens.
 */
#include "server/listener.hpp"

#include "common/process.hpp"

#include <boost/asio/ip/v6_only.hpp>
#include <cerrno>

namespace varnel_server {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Every step runs only while `ec` is clear, so the first failure is the one returned, and the
// local acceptor closes its socket on the way out.
[[nodiscard]] std::expected<tcp::acceptor, boost::system::error_code> bind_one(asio::io_context& io,
                                                                               const tcp::endpoint& at) {
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(at.protocol(), ec);
    if (!ec && !varnel::process::set_close_on_exec(acceptor.native_handle())) {
        ec.assign(errno, boost::system::system_category());
    }
    if (!ec) {
        // Has to come before `bind`, because the option affects whether the bind is allowed.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(at, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        return std::unexpected(ec);
    }
    return acceptor;
}

} // namespace

std::expected<tcp::acceptor, BindError> bind(asio::io_context& io, const std::string& host,
                                             std::uint16_t port) {
    // With no host, the IPv6 wildcard is tried first and the IPv4 one after any failure; if both
    // fail, only the IPv4 error is reported.
    if (host.empty()) {
        if (auto v6 = bind_one(io, tcp::endpoint(asio::ip::address_v6::any(), port))) {
            return std::move(*v6);
        }
        auto v4 = bind_one(io, tcp::endpoint(asio::ip::address_v4::any(), port));
        if (!v4) {
            return std::unexpected(BindError{v4.error().message()});
        }
        return std::move(*v4);
    }
    boost::system::error_code ec;
    std::vector<tcp::endpoint> candidates;
    if (const auto literal = asio::ip::make_address(host, ec); !ec) {
        candidates.emplace_back(literal, port);
    } else {
        tcp::resolver resolver(io);
        // Reached only when the host is not a literal address. The call is synchronous and blocks
        // the calling thread until it resolves.
        const auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
        if (ec) {
            return std::unexpected(BindError{ec.message()});
        }
        for (const auto& entry : results) {
            candidates.push_back(entry.endpoint());
        }
    }
    if (candidates.empty()) {
        return std::unexpected(BindError{"could not resolve to any address"});
    }
    // Holds the latest failure; the list is not empty here, so it is set whenever the loop runs
    // out.
    boost::system::error_code last;
    for (const auto& at : candidates) {
        auto bound = bind_one(io, at);
        if (bound) {
            return std::move(*bound);
        }
        last = bound.error();
    }
    return std::unexpected(BindError{last.message()});
}

std::string address_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

} // namespace varnel_server
