/*
 * Runs a listener's accept loop: each connection is closed or has its socket prepared, then goes
 * to the callback with a Place that keeps it counted. The loop and the Places share the count, so
 * it may outlive the loop. The loop ends once the acceptor is closed, and the acceptor, held by
 * reference, must outlive it.
 */
#include "serving/accept_connections.hpp"

#include "common/log.hpp"
#include "common/process.hpp"
#include "serving/channel.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <cstring>
#include <string>

namespace varnel_serving {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// These errors concern one connection that ended before it was accepted, so the loop accepts again
// without a pause.
bool is_accept_hiccup(const boost::system::error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
           ec == asio::error::connection_aborted;
}

std::string remote_text(const tcp::socket& socket) {
    boost::system::error_code ignored;
    const auto remote = socket.remote_endpoint(ignored);
    const auto address = remote.address();
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(remote.port());
}

// Close-on-exec, so that a helper the process starts holds no connection, and without Nagle's delay, so that
// an answer's last piece does not wait; false when the socket cannot be made close-on-exec.
bool prepare(tcp::socket& socket, const AcceptLimits& limits) {
    if (!varnel::process::set_close_on_exec(socket.native_handle())) {
        if (!limits.log_as.empty()) {
            varnel::log::error(limits.log_as, "close-on-exec on a connection: {}", std::strerror(errno));
        }
        return false;
    }
    boost::system::error_code nodelay_error;
    socket.set_option(tcp::no_delay(true), nodelay_error);
    if (nodelay_error && !limits.log_as.empty()) {
        varnel::log::error(limits.log_as, "TCP_NODELAY on a connection from {}: {}", remote_text(socket),
                           nodelay_error.message());
    }
    return true;
}

} // namespace

asio::awaitable<void> accept_connections(tcp::acceptor& acceptor, asio::any_io_executor io,
                                         AcceptLimits limits, OnAccepted on_accepted) {
    const auto open = std::make_shared<std::atomic<std::size_t>>(0);
    // The sum stops at the maximum instead of wrapping: with the default cap, a reserve of 8 would
    // otherwise give 7.
    const std::size_t most = limits.cap > std::numeric_limits<std::size_t>::max() - limits.reserve
                                 ? std::numeric_limits<std::size_t>::max()
                                 : limits.cap + limits.reserve;
    asio::steady_timer pause(acceptor.get_executor());
    for (;;) {
        auto [ec, socket] =
            co_await acceptor.async_accept(asio::any_io_executor(asio::make_strand(io)), use_tuple);
        // Looked at before the error, because closing the acceptor also ends a waiting accept with
        // an error, which would otherwise be logged and followed by a pause.
        if (!acceptor.is_open()) {
            co_return;
        }
        if (ec) {
            if (is_accept_hiccup(ec)) {
                continue;
            }
            if (!limits.log_as.empty()) {
                varnel::log::error(limits.log_as, "accepting a connection failed: {}", ec.message());
            }
            pause.expires_after(limits.pause_after_error);
            co_await pause.async_wait(use_tuple);
            continue;
        }
        // Only this loop adds to the count, so a Place released meanwhile can make it lower than
        // the value read here, not higher.
        const std::size_t open_now = open->load(std::memory_order_relaxed);
        if (open_now >= most) {
            continue; // the socket closes as it goes
        }
        if (!prepare(socket, limits)) {
            continue;
        }
        // With a cap of 100 and a reserve of 10, counts 0 to 99 are within the cap and 100 to 109
        // over it.
        const Standing standing = open_now < limits.cap ? Standing::within_cap : Standing::over_cap;
        on_accepted(std::move(socket), Place(open, standing));
    }
}

} // namespace varnel_serving
