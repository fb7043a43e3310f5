#pragma once
// A client that stopped reading, made at an exact moment: the far end of a loopback connection held by this
// process gets its send queue filled to the brim, so that its next write, however small, waits for the peer.
// A big answer alone cannot choose which of a server's writes is the one left waiting.

namespace varnel_test {

// The descriptor of this process that is the other end of the loopback TCP connection `fd`; -1 when this
// process holds none (yet: a server may not have accepted it).
int far_end_in_process(int fd);

// Writes filler bytes to `fd` without waiting, until the kernel takes no more and nothing is left on its way
// to the peer, so that only the peer's reading makes room again. False when the socket failed.
[[nodiscard]] bool fill_send_queue(int fd);

} // namespace varnel_test
