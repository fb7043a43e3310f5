#pragma once
// Sealing end to end between the Mac and one paired device: ChaCha20-Poly1305 under the pairing's session
// keys, each item bound through its associated data to its device and, where there is one, to the request it
// answers and its place in a stream, so nothing opens as another device's, another request's or another
// record's.

#include "common/crypto.hpp"
#include "relay-proto/join.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnel_relay_proto {

using Key = varnel::crypto::Key32;

inline constexpr std::size_t nonce_size = varnel::crypto::aead_nonce_size;
inline constexpr std::size_t tag_size = varnel::crypto::aead_tag_size;
// Nonce, empty ciphertext, tag.
inline constexpr std::size_t sealed_overhead = nonce_size + tag_size;
inline constexpr std::uint8_t envelope_version = 0x01;
// What the push channel carries at most.
inline constexpr std::size_t notify_envelope_limit = 2048;

// Associated-data prefixes and fixed labels; their bytes are those of the device app.
inline constexpr std::string_view request_prefix = "varnel-req-v1:";
inline constexpr std::string_view response_prefix = "varnel-res-v1:";
inline constexpr std::string_view stream_prefix = "varnel-stream-v1:";
inline constexpr std::string_view notify_prefix = "varnel-notify-v1:";
inline constexpr std::string_view pair_result_label = "varnel-pair-result-v1";
inline constexpr std::string_view relay_token_label = "varnel-relay-mark-v1";
static_assert(request_prefix.size() == 14 && response_prefix.size() == 14);
static_assert(stream_prefix.size() == 17 && notify_prefix.size() == 17);
static_assert(pair_result_label.size() == 21 && relay_token_label.size() == 20);

// The header of a device's request.
struct RequestHeader {
    std::string id;
    std::uint64_t ts = 0; // milliseconds since the Unix epoch
    std::string method;
    std::string path; // with its query
    std::map<std::string, std::string> headers;

    bool operator==(const RequestHeader&) const = default;
};

// The header of the Mac's response and of each stream record.
struct ResponseHeader {
    std::string id; // of the request answered
    std::uint16_t status = 0;
    std::map<std::string, std::string> headers;
};

// The private text of one notification.
struct NotifyText {
    std::string thread_id;
    std::string title;
    std::string body;
    std::optional<std::string> approval;
};

struct OpenedRequest {
    RequestHeader header;
    Bytes body;
};

// Nonce ‖ ciphertext ‖ tag, with a fresh random nonce.
Bytes seal(const Key& key, std::span<const std::uint8_t> associated_data,
           std::span<const std::uint8_t> plaintext);
Bytes seal_with_nonce(const Key& key, std::span<const std::uint8_t, nonce_size> nonce,
                      std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> plaintext);
// Nothing when the bytes are too short or do not verify.
std::optional<Bytes> open(const Key& key, std::span<const std::uint8_t> associated_data,
                          std::span<const std::uint8_t> sealed);

std::string request_aad(std::string_view device_id);
std::string response_aad(std::string_view device_id, std::string_view request_id);
std::string stream_aad(std::string_view device_id, std::string_view request_id, std::uint64_t record);
std::string notify_aad(std::string_view device_id);

// A device's request, sealed with its device-to-Mac key. Nothing when the version is not 1, it does not open
// or its header is unreadable: not one JSON object with `id`, `ts`, `method` and `path` (and optionally
// `headers`, an object of strings) of their types, each at most once.
std::optional<OpenedRequest> open_envelope(const Key& key, std::string_view associated_data,
                                           std::span<const std::uint8_t> envelope);

// The envelope of a response, sealed with the Mac-to-device key.
Bytes seal_envelope(const Key& key, std::string_view associated_data, const ResponseHeader& header,
                    std::span<const std::uint8_t> body);

// One record of an event stream: the envelope prefixed with its length, each record readable on its own.
Bytes seal_stream_record(const Key& key, std::string_view device_id, const ResponseHeader& header,
                         std::uint64_t record, std::span<const std::uint8_t> chunk);

// A notification's envelope, its body shortened until the envelope fits the push channel's limit (unless
// the rest alone is already too long).
Bytes seal_notify(const Key& key, std::string_view device_id, const NotifyText& text);

// Shows that a device holds a relay token without sending it back: 16 lower-case hexadecimal digits.
std::string relay_token_mark(std::string_view token);

} // namespace varnel_relay_proto
