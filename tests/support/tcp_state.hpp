#pragma once
// What the kernel says of a loopback TCP connection, read from /proc/net/tcp: a test sees from outside
// whether a server still keeps a connection open or has given up on it, without reading from it.

#include <optional>
#include <string>

namespace varnel_test {

// The state ("ESTABLISHED", "FIN_WAIT1", "CLOSE_WAIT", ...) of the IPv4 connection whose local end is
// `local_port` and whose far end is `remote_port`; none when the kernel lists no such connection.
std::optional<std::string> tcp_state(int local_port, int remote_port);

// The local port of a connected socket.
int local_port_of(int fd);

} // namespace varnel_test
