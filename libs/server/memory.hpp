#pragma once
// How the server's process gives memory back to the system once the load that needed it is gone.

namespace varnel_server {

// Buffers of 128 KiB and more (a chunk's body, the chunks held ahead of a gap, a line of audio for the speech
// helper) are mapped on their own and unmapped when freed. Left to itself, the C library raises that size
// after the first such buffer is freed and from then on takes them from its heaps, where a burst of them
// stays resident long after the burst: a few uploads held at their budget kept some 25 MiB for good.
void give_large_buffers_back();

} // namespace varnel_server
