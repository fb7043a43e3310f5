#pragma once
// The HTTP/1.1 server: accepts connections on the bound listener and serves each in its own task, one request
// after another, through the route table.

#include "server/http/api/app.hpp"
#include "server/http/api/message.hpp"
#include "server/limits.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <memory>

namespace varnel_server::http {

// Connections accepted beyond the cap that are still read for one request, so that `/health` answers and
// the others hear a 503 instead of a reset. Past these a new connection is closed at once.
inline constexpr std::size_t over_cap_reserve = 32;

// Runs for as long as the process does; it never returns by itself.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor listener, ServerLimits limits,
                                   std::shared_ptr<const api::App> app);

// The same connections with any handler in place of the route table.
boost::asio::awaitable<void> serve_with(boost::asio::ip::tcp::acceptor listener, ServerLimits limits,
                                        api::Handler handler);

} // namespace varnel_server::http
