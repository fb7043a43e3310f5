/*
 * Packs two byte strings into one and takes them apart again. join writes the size of the first
 * part as a four-byte prefix and copies both parts behind it. split reads the prefix back and
 * returns views into its input, so the joined bytes must outlive the result.
 */
#include "relay-proto/join.hpp"

#include <stdexcept>

namespace varnel_relay_proto {

void append_u32_be(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

std::uint32_t read_u32_be(std::span<const std::uint8_t, 4> bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

Bytes join(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    if (first.size() > UINT32_MAX) {
        // A wrong prefix would silently misplace every later byte.
        throw std::length_error("a joined part of 4 GiB or more cannot be length-prefixed");
    }
    Bytes out;
    out.reserve(4 + first.size() + second.size());
    append_u32_be(out, static_cast<std::uint32_t>(first.size()));
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

std::optional<Parts> split(std::span<const std::uint8_t> joined) {
    if (joined.size() < 4) {
        return std::nullopt;
    }
    const std::size_t length = read_u32_be(joined.first<4>());
    // The length is compared with the size less 4, because 4 + length could wrap where size_t has
    // 32 bits; the check above keeps the subtraction from going below zero. Of 10 bytes, a length
    // of 6 passes and leaves the second part empty, while 7 is refused.
    if (length > joined.size() - 4) {
        return std::nullopt;
    }
    return Parts{joined.subspan(4, length), joined.subspan(4 + length)};
}

} // namespace varnel_relay_proto
