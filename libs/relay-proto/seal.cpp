/*
 * Seals what goes to a device and opens what comes from it. Responses, stream records and
 * notifications all pass through envelope_of, which joins a JSON text with a body, seals the two
 * together and puts a version byte in front. open_envelope runs the other way, through open, split
 * and read_request_header, and returns nothing at the first step that fails. The associated data
 * is not part of the envelope, so both ends must build the same string from the same ids.
 */
#include "relay-proto/seal.hpp"

#include "common/encoding.hpp"
#include "common/text.hpp"
#include "relay-proto/json_in.hpp"
#include "relay-proto/json_out.hpp"
#include "relay-proto/random.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace varnel_relay_proto {
namespace {

using varnel::crypto::bytes_of;

// Characters a notification body gives up on each pass beyond the "…" it gains; with the ellipsis it
// shortens by at least 64 characters a pass, so the loop ends.
constexpr std::size_t notify_body_cut = 65;
constexpr std::string_view ellipsis = "\u2026";

std::string write_response_header(const ResponseHeader& header) {
    return JsonObject()
        .text("id", header.id)
        .number("status", header.status)
        .text_map("headers", header.headers)
        .finish();
}

std::string write_notify_text(const NotifyText& text) {
    JsonObject out;
    out.text("threadId", text.thread_id).text("title", text.title).text("body", text.body);
    if (text.approval) {
        out.text("approval", *text.approval);
    }
    return out.finish();
}

Bytes envelope_of(const Key& key, std::string_view associated_data, std::string_view header_json,
                  std::span<const std::uint8_t> body) {
    const Bytes joined = join(bytes_of(header_json), body);
    const Bytes sealed = seal(key, bytes_of(associated_data), joined);
    Bytes out;
    out.reserve(1 + sealed.size());
    // The version stays outside the sealed bytes so that it can be tested before anything is
    // decrypted. With the cipher's 12-byte nonce and 16-byte tag and the 4-byte length prefix, an
    // envelope is 33 bytes longer than its header and body.
    out.push_back(envelope_version);
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
}

// The first `count` characters of valid UTF-8 text.
std::string_view first_scalars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    // Each step moves pos past one whole character, so the cut never falls inside a multi-byte
    // sequence. Text with fewer characters than asked for is returned whole.
    for (std::size_t i = 0; i < count && pos < text.size(); ++i) {
        varnel::text::next_scalar(text, pos);
    }
    return text.substr(0, pos);
}

std::string shortened(std::string_view raw_body) {
    // Counting characters needs well-formed text; a stray byte counts as one replaced character.
    const std::string body = varnel::text::from_bytes_lossy(raw_body);
    const std::size_t count = varnel::text::scalar_count(body);
    // This also keeps the subtraction below from wrapping. A body of 65 characters becomes empty,
    // with no ellipsis; one of 100 keeps its first 35, less what trim_end removes, and gains the
    // ellipsis, 36 at most.
    if (count <= notify_body_cut) {
        return {};
    }
    return std::string(varnel::text::trim_end(first_scalars(body, count - notify_body_cut))) +
           std::string(ellipsis);
}

namespace json = varnel::json;

std::optional<RequestHeader> read_request_header(std::span<const std::uint8_t> bytes) {
    const auto value = parse_json(bytes);
    if (!value) {
        return std::nullopt;
    }
    RequestHeader header;
    // The callbacks fill the header by reference, so it has to exist before the table. Without a
    // "headers" field the map just stays empty. A timestamp may be any whole number that fits 64
    // bits; judging its age is left to the caller.
    const json::Field fields[] = {
        {"id", json::Presence::required,
         [&](const json::Value& v) { return json::assign(header.id, json::read_string(v)); }},
        {"ts", json::Presence::required,
         [&](const json::Value& v) {
             return json::assign(header.ts, json::read_whole_number(v, UINT64_MAX));
         }},
        {"method", json::Presence::required,
         [&](const json::Value& v) { return json::assign(header.method, json::read_string(v)); }},
        {"path", json::Presence::required,
         [&](const json::Value& v) { return json::assign(header.path, json::read_string(v)); }},
        {"headers", json::Presence::optional,
         [&](const json::Value& v) { return json::assign(header.headers, read_string_map(v)); }},
    };
    if (!json::read_object(*value, fields)) {
        return std::nullopt;
    }
    return header;
}

} // namespace

Bytes seal(const Key& key, std::span<const std::uint8_t> associated_data,
           std::span<const std::uint8_t> plaintext) {
    std::array<std::uint8_t, nonce_size> nonce{};
    // A nonce must not repeat under one key: with ChaCha20-Poly1305 a repeat exposes how two
    // plaintexts differ and makes forged tags possible. It is therefore drawn anew for each call.
    fill_random(nonce);
    return seal_with_nonce(key, nonce, associated_data, plaintext);
}

// The caller answers for the nonce being unused under this key. The nonce goes in front of the
// ciphertext, where open looks for it.
Bytes seal_with_nonce(const Key& key, std::span<const std::uint8_t, nonce_size> nonce,
                      std::span<const std::uint8_t> associated_data,
                      std::span<const std::uint8_t> plaintext) {
    const Bytes ciphertext = varnel::crypto::chacha20_poly1305_seal(key, nonce, associated_data, plaintext);
    Bytes out(nonce.size() + ciphertext.size());
    const auto after_nonce = std::copy(nonce.begin(), nonce.end(), out.begin());
    std::copy(ciphertext.begin(), ciphertext.end(), after_nonce);
    return out;
}

std::optional<Bytes> open(const Key& key, std::span<const std::uint8_t> associated_data,
                          std::span<const std::uint8_t> sealed) {
    // Taking the first nonce_size bytes of a shorter span would be undefined behaviour. Exactly
    // sealed_overhead bytes is allowed: that is a sealed empty plaintext.
    if (sealed.size() < sealed_overhead) {
        return std::nullopt;
    }
    return varnel::crypto::chacha20_poly1305_open(key, sealed.first<nonce_size>(), associated_data,
                                                  sealed.subspan(nonce_size));
}

std::string request_aad(std::string_view device_id) {
    return fmt::format("{}{}", request_prefix, device_id);
}

std::string response_aad(std::string_view device_id, std::string_view request_id) {
    return fmt::format("{}{}:{}", response_prefix, device_id, request_id);
}

std::string stream_aad(std::string_view device_id, std::string_view request_id, std::uint64_t record) {
    // Device d1, request r7 and record 0 give "varnel-stream-v1:d1:r7:0". As the number changes
    // with the record, a record that is moved to another place in the stream does not open there.
    return fmt::format("{}{}:{}:{}", stream_prefix, device_id, request_id, record);
}

std::string notify_aad(std::string_view device_id) {
    return fmt::format("{}{}", notify_prefix, device_id);
}

std::optional<OpenedRequest> open_envelope(const Key& key, std::string_view associated_data,
                                           std::span<const std::uint8_t> envelope) {
    // The test for empty must come first, as it keeps envelope[0] from reading past the end.
    if (envelope.empty() || envelope[0] != envelope_version) {
        return std::nullopt;
    }
    const auto plaintext = open(key, bytes_of(associated_data), envelope.subspan(1));
    if (!plaintext) {
        return std::nullopt;
    }
    const auto parts = split(*plaintext);
    if (!parts) {
        return std::nullopt;
    }
    auto header = read_request_header(parts->first);
    if (!header) {
        return std::nullopt;
    }
    // The parts are views into the local plaintext, so the body is copied before that buffer goes
    // away.
    return OpenedRequest{std::move(*header), Bytes(parts->second.begin(), parts->second.end())};
}

Bytes seal_envelope(const Key& key, std::string_view associated_data, const ResponseHeader& header,
                    std::span<const std::uint8_t> body) {
    return envelope_of(key, associated_data, write_response_header(header), body);
}

Bytes seal_stream_record(const Key& key, std::string_view device_id, const ResponseHeader& header,
                         std::uint64_t record, std::span<const std::uint8_t> chunk) {
    const Bytes envelope =
        envelope_of(key, stream_aad(device_id, header.id, record), write_response_header(header), chunk);
    // With an empty second part, join adds just the length in front of the envelope, so records
    // can be sent end to end and cut apart by the reader.
    return join(envelope, {});
}

Bytes seal_notify(const Key& key, std::string_view device_id, const NotifyText& text) {
    const std::string associated_data = notify_aad(device_id);
    // Just the body of this copy is ever shortened; the title, thread id and approval go out as
    // given.
    NotifyText current = text;
    for (;;) {
        // Size is measured on the finished envelope, because escaping makes it differ from the
        // body's length: a newline takes two bytes, other control characters up to six. Each pass
        // seals afresh, under a new nonce. The limit of 2048 leaves 2015 bytes for the JSON text.
        Bytes envelope = envelope_of(key, associated_data, write_notify_text(current), {});
        // An empty body ends the loop even above the limit, so a caller that needs the limit kept
        // must check the size of the result.
        if (envelope.size() <= notify_envelope_limit || current.body.empty()) {
            return envelope;
        }
        current.body = shortened(current.body);
    }
}

std::string relay_token_mark(std::string_view token) {
    // The label in front makes the digest differ from a plain SHA-256 of the token. The same token
    // gives the same mark each time, so two holders can compare marks.
    std::string input(relay_token_label);
    input.append(token);
    const auto digest = varnel::crypto::sha256(bytes_of(input));
    // Eight of the 32 digest bytes, at two digits each, give the 16 digits.
    return varnel::encoding::hex(std::span(digest).first(8));
}

} // namespace varnel_relay_proto
