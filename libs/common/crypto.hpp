#pragma once
// Hashes, MACs and random bytes on OpenSSL 3.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::crypto {

using Digest = std::array<std::uint8_t, 32>;

// Bytes from the system's cryptographic random source, or the error's text.
std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count);

Digest sha256(std::span<const std::uint8_t> data);
Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// Compares the whole length whatever the first difference, so the time taken tells nothing.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Overwrites the bytes in a way the optimiser cannot drop.
void wipe(std::span<std::uint8_t> bytes);

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace varnel::crypto
