#pragma once
// What the kernel holds between two ends of a loopback TCP connection, as /proc/net/tcp shows it: the bytes
// one end has written that the other has not read yet (the writer's send queue and the reader's receive
// queue). A test that floods a peer waits on this to know the peer has read everything, whatever its pace.
//
//     if (loopback_unread(double_port, agent_port) == 0) … the agent has read all the double wrote

#include <cstddef>
#include <cstdint>
#include <optional>

namespace varnel_test {

// None when the connection isn't in the table (closed, or not over IPv4 loopback).
[[nodiscard]] std::optional<std::size_t> loopback_unread(std::uint16_t writer_port,
                                                         std::uint16_t reader_port);

} // namespace varnel_test
