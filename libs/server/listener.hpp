#pragma once
// Binding the server's listening socket.

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <expected>
#include <string>

namespace varnel_server {

struct BindError {
    std::string text;
};

// An empty host binds every interface, through [::] or else 0.0.0.0; any other host is resolved and each of
// its addresses tried in order.
[[nodiscard]] std::expected<boost::asio::ip::tcp::acceptor, BindError>
bind(boost::asio::io_context& io, const std::string& host, std::uint16_t port);

// "127.0.0.1:8787", or "[::1]:8787" for IPv6.
std::string address_text(const boost::asio::ip::tcp::endpoint& endpoint);

} // namespace varnel_server
