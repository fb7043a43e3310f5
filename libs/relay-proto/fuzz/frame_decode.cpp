// Any bytes as a relay frame: decoding never crashes, and whatever decodes encodes to a frame that decodes
// to the same value.

#include "relay-proto/frame.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using varnel_relay_proto::Frame;
    const auto frame = Frame::decode(std::span(data, size));
    if (frame) {
        const auto again = Frame::decode(frame->encode());
        if (!again || *again != *frame) {
            __builtin_trap();
        }
    }
    return 0;
}
