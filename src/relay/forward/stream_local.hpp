#pragma once
// A device's event stream: the local server's `/events` read over a connection of its own and passed on as
// it arrives, each read sealed as one stream record for the device and handed to a sink. Record 0 carries
// the server's status, the Mac's reply headers and the server's `content-type`, with no bytes; records 1,
// 2, 3 … carry at most 16 384 bytes each of the body, never across two chunks of the server's encoding.
// The agent does not read the events; the device puts the stream together again.
//
// Blocks its thread for the life of the stream. Ends without an error when the server ends the body, when
// the sink answers false, or when the stream's stop signal is set (from any thread: its connection is shut
// down, so a blocked read returns at once).
//
//     auto ended = forward::stream_local(call, *slot.stop(), sink);
//     if (!ended) tell(forward::code(ended.error().kind));   // "server_read_failed", …

#include "relay-proto/seal.hpp"
#include "relay/forward/local_server.hpp"
#include "relay/forward/reply_headers.hpp"
#include "relay/stop_signal.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace varnel_desktop::relay::forward {

inline constexpr std::size_t record_limit = 16'384;
inline constexpr std::size_t stream_head_limit = 16'384;
inline constexpr std::size_t stream_header_count_limit = 32;

// Takes one sealed record; false ends the stream there, without an error.
using Sink = std::function<bool(std::span<const std::uint8_t> record)>;

// The waits of one stream; tests give shorter ones.
struct StreamLimits {
    std::chrono::milliseconds connect = std::chrono::seconds(5); // per address tried
    std::chrono::milliseconds read =
        std::chrono::seconds(45); // for each read; the feed keeps alive every 15 s
    std::chrono::milliseconds write = std::chrono::seconds(5);
};

struct StreamCall {
    std::string server_url; // "http://host[:port]"; any path is not used
    Route route = Route::relay;
    std::string device_id;
    varnel_relay_proto::Key k_m2w;
    ReplyHeaders reply_headers; // record 0's, before the server's content type is added
    varnel_relay_proto::RequestHeader request;
    StreamLimits limits{};
};

// Fails as `server_unverified`, `server_unreachable` or `server_read_failed`.
[[nodiscard]] Forwarded<void> stream_local(const StreamCall& call, StopSignal& stop, const Sink& sink);

} // namespace varnel_desktop::relay::forward
