#pragma once
// Random bytes for keys and nonces. Without a working random source nothing here can be made safely, so its
// failure stops the process with "OS randomness".

#include <cstdint>
#include <span>

namespace varnel_relay_proto {

void fill_random(std::span<std::uint8_t> out);

} // namespace varnel_relay_proto
