#pragma once
// A loopback TCP port nothing listens on, for a program under test that must be told its port. It is chosen
// below the kernel's range of ephemeral ports, so that no socket of a test running beside it (a client's
// source port, a server given port 0) can be handed the same port between this choice and the bind.

#include <cstdint>

namespace varnel_test {

[[nodiscard]] std::uint16_t free_port();

} // namespace varnel_test
