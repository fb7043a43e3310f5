/*
 * Turns each record into a frame for the relay's socket, using the stream's shared counter to
 * bound how many wait; a refusal gives its place back.
 */
#include "relay/forward/relay_sink.hpp"

namespace varnel_desktop::relay::forward {

Sink relay_sink(const relay::StreamSlot& slot, std::shared_ptr<relay::TunneledStream> stream,
                relay::FrameSender frames, std::uint64_t rid) {
    return [&slot, stream = std::move(stream), frames = std::move(frames),
            rid](std::span<const std::uint8_t> record) {
        namespace proto = varnel_relay_proto;
        if (!slot.live()) {
            return false;
        }
        // Counting before comparing keeps two callers from taking the last place together: with 63
        // waiting the record goes in, with 64 it is refused and the count undone.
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

} // namespace varnel_desktop::relay::forward
