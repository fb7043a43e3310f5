// Any bytes as a device's request envelope, and any bytes as the plaintext inside a correctly sealed one:
// opening never crashes, and only a well-formed request header comes out.

#include "relay-proto/seal.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace {

using namespace varnel_relay_proto;

const Key& fuzz_key() {
    static const Key key = [] {
        Key k;
        for (std::size_t i = 0; i < 32; ++i) {
            k.writable()[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        return k;
    }();
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span input(data, size);
    const std::string aad = request_aad("fuzz-device");

    // As it arrives: almost always refused by the tag, which must hold for every input.
    (void)open_envelope(fuzz_key(), aad, input);

    // As the plaintext of a genuine envelope, so the split and the header reader see the fuzzed bytes.
    const std::array<std::uint8_t, nonce_size> nonce{};
    const Bytes sealed = seal_with_nonce(fuzz_key(), nonce, varnel::crypto::bytes_of(aad), input);
    Bytes envelope{envelope_version};
    envelope.insert(envelope.end(), sealed.begin(), sealed.end());
    const auto opened = open_envelope(fuzz_key(), aad, envelope);
    if (opened) {
        const auto parts = split(input);
        if (!parts || !std::equal(parts->second.begin(), parts->second.end(), opened->body.begin(),
                                  opened->body.end())) {
            __builtin_trap();
        }
    }
    return 0;
}
