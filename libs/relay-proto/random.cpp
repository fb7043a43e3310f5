/*
 * Fills a span of any length from the operating system's random source and ends the process on
 * failure, so callers have no error to check.
 */
#include "relay-proto/random.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace varnel_relay_proto {

void fill_random(std::span<std::uint8_t> out) {
    // getentropy gives at most 256 bytes a call.
    constexpr std::size_t most = 256;
    for (std::size_t done = 0; done < out.size();) {
        // 600 bytes take three calls, of 256, 256 and 88; an empty span takes none.
        const std::size_t size = std::min(most, out.size() - done);
        if (getentropy(out.data() + done, size) != 0) {
            std::fputs("OS randomness\n", stderr);
            std::abort();
        }
        done += size;
    }
}

} // namespace varnel_relay_proto
