#pragma once
// The agent's side of `agent.sock`: accepts the user's own clients, a few dozen at most, and serves each one:
// the whole state as one line at once and after every change, and each command line routed.
//
//     co_spawn(io, agent::control::accept_clients(std::move(acceptor), state, routes), detached);

#include "agent/control/control_socket.hpp"
#include "agent/control/routes.hpp"
#include "common/async/watch.hpp"
#include "relay/relay_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstddef>

namespace varnel_desktop::agent::control {

// Clients served at once; one more is closed as soon as it is accepted.
inline constexpr std::size_t max_clients = 32;

// Accepts for as long as the acceptor is open; a failed accept is skipped. A peer of another user, or one
// over the limit, is closed at once.
boost::asio::awaitable<void> accept_clients(LocalAcceptor acceptor,
                                            varnel::async::Watch<relay::RelayState> state, Routes routes,
                                            std::size_t limit = max_clients);

// One client until it closes, sends bytes that aren't UTF-8, or a read or write fails. A line that isn't a
// command is logged as "agent: bad command: {}" and the next one is read. While the relay link's queue is
// full, a command for it waits for room, and the client's further lines wait unread in its socket.
boost::asio::awaitable<void> serve_client(LocalSocket socket, varnel::async::Watch<relay::RelayState> state,
                                          Routes routes);

} // namespace varnel_desktop::agent::control
