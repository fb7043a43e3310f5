#pragma once
// The listening side of `agent.sock`. The folder's mode is the socket's first guard, so the agent listens
// only in a folder that is the user's own with mode 0700, binds with a umask of 077 (the file is never open
// to others, not even for a moment) and sets the file to 0600; every accepted peer is then checked to run as
// the same user (`SO_PEERCRED`).

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <expected>
#include <filesystem>
#include <string>

namespace varnel_desktop::agent::control {

using LocalSocket = boost::asio::local::stream_protocol::socket;
using LocalAcceptor = boost::asio::local::stream_protocol::acceptor;

// Fails with a text for "agent: can't listen on {}: {}" when the folder isn't private to the user, the path
// is too long for a socket address, or binding or setting the mode fails.
[[nodiscard]] std::expected<LocalAcceptor, std::string> listen_private(boost::asio::io_context& io,
                                                                       const std::filesystem::path& path);

// Whether the connected peer runs as this process's user.
bool peer_is_user(LocalSocket& socket);

} // namespace varnel_desktop::agent::control

namespace varnel_desktop::agent::control {

// Whether an agent answers on the socket: a connection succeeds. No file, or nobody listening, is no.
bool agent_answers(const std::filesystem::path& path);

} // namespace varnel_desktop::agent::control
