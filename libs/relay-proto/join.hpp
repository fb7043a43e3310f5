#pragma once
// Two byte strings as one: the first one's length (32-bit big-endian), the first, then the second, which runs
// to the end. Sealed items and relay frames are built on it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace varnel_relay_proto {

using Bytes = std::vector<std::uint8_t>;

// Views into the bytes that were split.
struct Parts {
    std::span<const std::uint8_t> first;
    std::span<const std::uint8_t> second;
};

// The first part must be shorter than 2^32 bytes; callers' size limits keep every input far below.
Bytes join(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

// Nothing when the bytes are too short for their length prefix.
std::optional<Parts> split(std::span<const std::uint8_t> joined);

// The 4-byte big-endian length prefix.
void append_u32_be(Bytes& out, std::uint32_t value);
std::uint32_t read_u32_be(std::span<const std::uint8_t, 4> bytes);

} // namespace varnel_relay_proto
