#pragma once
// Accepts connections for as long as the acceptor is open, each on a strand of its own, within a cap on the
// connections open at once: past the cap a connection may still come in, counted as over it, within a
// reserve; past the reserve it is closed at once.

#include "serving/place.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <string_view>

namespace varnel_serving {

struct AcceptLimits {
    std::size_t cap = std::numeric_limits<std::size_t>::max();
    std::size_t reserve = 0;
    // A pause after an accept error that may repeat at once (no descriptors left), so that it does not spin.
    std::chrono::milliseconds pause_after_error{100};
    // The log target accept errors are said under; none: they are not said.
    std::string_view log_as;
};

// Gets each accepted socket, close-on-exec and without Nagle's delay, its executor a new strand of `io`.
using OnAccepted = std::function<void(boost::asio::ip::tcp::socket, Place)>;

boost::asio::awaitable<void> accept_connections(boost::asio::ip::tcp::acceptor& acceptor,
                                                boost::asio::any_io_executor io, AcceptLimits limits,
                                                OnAccepted on_accepted);

} // namespace varnel_serving
