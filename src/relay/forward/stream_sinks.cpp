/*
 * Passes on a stream's sealed records in one of two forms: chunk frames for one request id, or
 * HTTP chunks written straight out. Both sinks answer false once their slot is no longer live or a
 * send fails, which ends the stream.
 */
#include "relay/forward/stream_sinks.hpp"

#include <fmt/format.h>

namespace varnel_desktop::relay::forward {

Sink relay_sink(const relay::StreamSlot& slot, std::shared_ptr<relay::TunneledStream> stream,
                relay::FrameSender frames, std::uint64_t rid) {
    // The slot is captured by reference, so it must outlive the sink.
    return [&slot, stream = std::move(stream), frames = std::move(frames),
            rid](std::span<const std::uint8_t> record) {
        namespace proto = varnel_relay_proto;
        if (!slot.live()) {
            return false;
        }
        // Counting before the check keeps concurrent callers from passing the limit together. Both
        // refusals below take their unit back; after a successful send it stays counted.
        if (stream->queued.fetch_add(1) >= relay::queued_limit) {
            stream->queued.fetch_sub(1);
            return false;
        }
        proto::Frame frame{.header = {proto::Header::Chunk{.rid = rid}},
                           .body = proto::Bytes(record.begin(), record.end())};
        if (!frames(std::move(frame))) {
            stream->queued.fetch_sub(1);
            return false;
        }
        return true;
    };
}

bool HomeSink::operator()(std::span<const std::uint8_t> record) {
    if (!slot_.live()) {
        return false;
    }
    // The head waits for the first record, so a stream that ends earlier has written nothing.
    if (!wrote_head_) {
        if (!write_(home_stream_head)) {
            return false;
        }
        wrote_head_ = true;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(record.data()), record.size());
    // A record of 255 bytes goes out under the size line "ff". It must not be empty, as a chunk of
    // size 0 ends the body.
    return write_(fmt::format("{:x}\r\n", record.size())) && write_(bytes) && write_("\r\n");
}

} // namespace varnel_desktop::relay::forward
