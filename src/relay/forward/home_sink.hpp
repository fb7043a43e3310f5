#pragma once
// Where a device's stream records go on the home network: the chunks of one chunked HTTP answer on the
// device's connection. It ends the stream, without an error, once its slot is no longer live.

#include "relay/forward/stream_local.hpp"
#include "relay/stream_slot.hpp"

#include <functional>
#include <span>
#include <string_view>

namespace varnel_desktop::relay::forward {

// The head of a home-network stream answer, written before its first record.
inline constexpr std::string_view home_stream_head =
    "HTTP/1.1 200 OK\r\ncontent-type: application/octet-stream\r\ncache-control: no-cache\r\n"
    "transfer-encoding: chunked\r\nconnection: close\r\n\r\n";
static_assert(home_stream_head.size() == 131);

class HomeSink {
public:
    // Writes all the bytes or answers false.
    using Write = std::function<bool(std::string_view bytes)>;

    // The slot must outlive the sink.
    HomeSink(const relay::StreamSlot& slot, Write write) : slot_(slot), write_(std::move(write)) {}

    bool operator()(std::span<const std::uint8_t> record);
    // Whether the answer's head went out: the listener ends such an answer with the last chunk, and any
    // other with an error answer.
    bool wrote_head() const { return wrote_head_; }

private:
    const relay::StreamSlot& slot_;
    Write write_;
    bool wrote_head_ = false;
};

} // namespace varnel_desktop::relay::forward
