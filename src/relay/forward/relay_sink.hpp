#pragma once
// Where a device's stream records go on the relay: each record is one `chunk` frame, and a stream whose
// device has 64 records still waiting for the socket ends rather than fill the agent's memory. It ends the
// stream, without an error, once its slot is no longer live. On the home network: home_sink.hpp.

#include "relay/forward/stream_local.hpp"
#include "relay/stream_slot.hpp"
#include "relay/tunneled_stream.hpp"

#include <cstdint>
#include <memory>

namespace varnel_desktop::relay::forward {

// Records as `chunk` frames of the relay's request `rid`. The slot and the stream must outlive the sink.
[[nodiscard]] Sink relay_sink(const relay::StreamSlot& slot, std::shared_ptr<relay::TunneledStream> stream,
                              relay::FrameSender frames, std::uint64_t rid);

} // namespace varnel_desktop::relay::forward
