/*
 * Cleans device names and drives the pairing steps on top of an exchange object that holds the
 * agreed keys. on_hello() stores the device's name only once the exchange has accepted the body,
 * and device() and deliver_payload() give nothing until keys() holds an agreement. Serials come
 * from one atomic counter, so sessions made on different threads don't share a number.
 */
#include "relay/pairing/session.hpp"

#include "common/encoding.hpp"
#include "common/text.hpp"
#include "relay-proto/json_out.hpp"
#include "relay-proto/seal.hpp"
#include "relay/pairing/ids.hpp"

#include <atomic>

namespace varnel_desktop::relay::pairing {
namespace {

namespace proto = varnel_relay_proto;
using varnel::crypto::bytes_of;

// Embedding, override and isolate controls: they could make a name read as another one.
bool is_bidi_control(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::atomic<std::uint64_t> serials{0};

} // namespace

std::string clean_name(std::string_view raw) {
    // Made valid UTF-8 first, so that the loop can step through whole characters.
    const std::string name = varnel::text::from_bytes_lossy(raw);
    std::string spaced;
    for (std::size_t pos = 0; pos < name.size();) {
        const char32_t c = varnel::text::next_scalar(name, pos);
        // Controls become spaces rather than vanish, so that "Ann", a tab and "Lee" read "Ann Lee"
        // and not "AnnLee".
        if (!is_bidi_control(c)) {
            varnel::text::append_utf8(spaced, is_control(c) ? U' ' : c);
        }
    }
    const std::string_view trimmed = varnel::text::trim(spaced);
    std::size_t end = 0;
    // Counts characters while `end` moves in bytes, so the cut never splits one: 64 two-byte
    // letters keep all 128 bytes.
    for (std::size_t count = 0; end < trimmed.size() && count < device_name_limit; ++count) {
        varnel::text::next_scalar(trimmed, end);
    }
    // The cut can fall right after a space, as with 63 letters, a space and more text, so the end
    // is trimmed again.
    std::string cleaned(varnel::text::trim_end(trimmed.substr(0, end)));
    return cleaned.empty() ? std::string(default_device_name) : cleaned;
}

std::uint64_t next_serial() {
    // fetch_add() returns the value before the addition, hence the + 1 that makes the first serial
    // 1.
    return serials.fetch_add(1) + 1;
}

Session::Session(std::string code, std::uint64_t expires_at)
    : code_(std::move(code)), serial_(next_serial()), expires_at_(expires_at) {}

std::expected<std::string, PairError> Session::on_hello(std::span<const std::uint8_t> body) {
    auto accepted = exchange_.on_hello(body);
    if (!accepted) {
        return std::unexpected(accepted.error());
    }
    device_name_ = clean_name(accepted->device_name);
    return std::move(accepted->reply);
}

std::expected<void, PairError> Session::on_reveal(std::span<const std::uint8_t> body) {
    return exchange_.on_reveal(body);
}

std::optional<records::Device> Session::device(std::string_view device_id, std::string_view paired_at) const {
    const auto& agreement = keys();
    if (!agreement || !well_formed_id(device_id)) {
        return std::nullopt;
    }
    return records::Device{
        .device_id = std::string(device_id),
        .name = device_name_.value_or(""),
        .k_w2m = varnel::encoding::base64(agreement->keys.kW2M.bytes()),
        .k_m2w = varnel::encoding::base64(agreement->keys.kM2W.bytes()),
        .paired_at = std::string(paired_at),
    };
}

std::optional<std::string> Session::deliver_payload(const proto::pair::PairResult& result) const {
    const auto& agreement = keys();
    if (!agreement) {
        return std::nullopt;
    }
    // Sealed under the same key that device() stores as `k_m2w`.
    const std::string plain = proto::pair::write_pair_result(result);
    const proto::Bytes sealed =
        proto::seal(agreement->keys.kM2W, bytes_of(proto::pair_result_label), bytes_of(plain));
    return proto::JsonObject().text("sealed", varnel::encoding::base64(sealed)).finish();
}

} // namespace varnel_desktop::relay::pairing
