/*
 * Plays the device's side of pairing and of the sealed traffic that follows. The order matters:
 * hello, take_hello_reply, which derives the keys, then reveal and open_pair_result, which adopts
 * the device id. Requests are sealed with one session key and everything from the Mac is opened
 * with the other, while the device id is bound into the associated data of requests, answers and
 * notifications. Without keys the opening methods return nothing, but seal_request throws.
 */
#include "tests/support/device/device_sim.hpp"

#include "common/encoding.hpp"
#include "relay-proto/join.hpp"
#include "relay-proto/json_in.hpp"
#include "relay-proto/json_out.hpp"
#include "relay-proto/random.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace varnel_test {
namespace {

namespace json = varnel::json;
using varnel::crypto::bytes_of;

// Gives nothing for bad base64 and for any length other than N, so a short or long key is refused
// rather than padded or cut.
template <std::size_t N> std::optional<std::array<std::uint8_t, N>> decode_exactly(std::string_view text) {
    const auto decoded = varnel::encoding::from_base64(text);
    if (!decoded || decoded->size() != N) {
        return std::nullopt;
    }
    std::array<std::uint8_t, N> out{};
    std::ranges::copy(*decoded, out.begin());
    return out;
}

json::Field text_field(std::string_view key, std::string& to) {
    return {key, json::Presence::required, json::into(to, json::read_string)};
}

// The reader keeps a reference to the target, so the target must outlive the read_object call that
// uses the field.
json::Field optional_field(std::string_view key, std::optional<std::string>& to) {
    return {key, json::Presence::optional,
            [&to](const json::Value& v) { return proto::read_optional_string(to, v); }};
}

std::optional<json::Value> parse(std::string_view text) {
    return proto::parse_json(bytes(text));
}

std::uint64_t system_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// Sixteen random bytes give an id of 32 hex characters.
std::string fresh_id() {
    std::array<std::uint8_t, 16> random{};
    proto::fill_random(random);
    return varnel::encoding::hex(random);
}

} // namespace

std::span<const std::uint8_t> bytes(std::string_view text) {
    return bytes_of(text);
}

DeviceSim::DeviceSim(std::string name) : name_(std::move(name)), clock_(system_ms) {
    proto::fill_random(secret_.writable());
    proto::fill_random(nonce_);
    // Must follow the filling of secret_, because the public key is computed from it.
    public_key_ = varnel::crypto::x25519_public_key(secret_);
}

// Draws nothing at random, so the same secret and nonce give the same key pair each time.
DeviceSim::DeviceSim(const proto::pair::Key& secret, const proto::pair::Nonce& nonce, std::string name)
    : secret_(secret), public_key_(varnel::crypto::x25519_public_key(secret)), nonce_(nonce),
      name_(std::move(name)), clock_(system_ms) {}

// Sends only a commitment to the public key and nonce. The values themselves follow in reveal, so
// they are fixed before the Mac's key is known here.
std::string DeviceSim::hello() const {
    const auto commit = proto::pair::commitment(public_key_, nonce_);
    return proto::JsonObject()
        .text("commit", varnel::encoding::base64(commit))
        .text("deviceName", name_)
        .finish();
}

// A reply that cannot be read, or whose key or nonce has the wrong length, returns early and
// leaves any earlier keys and check code as they were.
bool DeviceSim::take_hello_reply(std::string_view reply) {
    const auto value = parse(reply);
    std::string mac_key_text;
    std::string mac_nonce_text;
    const json::Field fields[] = {text_field("macPublicKey", mac_key_text),
                                  text_field("macNonce", mac_nonce_text)};
    if (!value || !json::read_object(*value, fields)) {
        return false;
    }
    const auto mac_key = decode_exactly<proto::pair::public_key_size>(mac_key_text);
    const auto mac_nonce = decode_exactly<proto::pair::nonce_size>(mac_nonce_text);
    if (!mac_key || !mac_nonce) {
        return false;
    }
    // The order is device key, Mac key, device nonce, Mac nonce. Both sides must use the same one,
    // or their check codes and keys differ.
    const auto transcript = proto::pair::transcript(public_key_, *mac_key, nonce_, *mac_nonce);
    // The derivation is the same on both sides: X25519 of one's own secret with the other's key.
    keys_ = proto::pair::session_keys(secret_, *mac_key, transcript);
    // The code is set only along with keys, so after this line either both are present or neither
    // is.
    check_code_ = keys_ ? std::optional(proto::pair::check_code(transcript)) : std::nullopt;
    return keys_.has_value();
}

// Must carry the same key and nonce that hello committed to, so neither may change between the two
// calls.
std::string DeviceSim::reveal() const {
    return proto::JsonObject()
        .text("watchPublicKey", varnel::encoding::base64(public_key_))
        .text("watchNonce", varnel::encoding::base64(nonce_))
        .finish();
}

std::optional<proto::pair::PairResult> DeviceSim::open_pair_result(std::string_view body) {
    const auto value = parse(body);
    std::string sealed_text;
    const json::Field outer[] = {text_field("sealed", sealed_text)};
    if (!keys_ || !value || !json::read_object(*value, outer)) {
        return std::nullopt;
    }
    const auto sealed = varnel::encoding::from_base64(sealed_text);
    // The label is a constant here, unlike the later messages, because the device learns its id
    // only from this very payload.
    const auto plain =
        sealed ? proto::open(keys_->kM2W, bytes_of(proto::pair_result_label), *sealed) : std::nullopt;
    const auto result_value = plain ? proto::parse_json(*plain) : std::nullopt;
    proto::pair::PairResult result;
    // The fields write straight into result, which is returned only if the whole object reads.
    const json::Field fields[] = {
        text_field("deviceId", result.device_id),
        optional_field("deviceToken", result.device_token),
        optional_field("relayUrl", result.relay_url),
        text_field("serverUrl", result.server_url),
        optional_field("serverToken", result.server_token),
        optional_field("hostName", result.host_name),
    };
    if (!result_value || !json::read_object(*result_value, fields)) {
        return std::nullopt;
    }
    // Adopted only after a complete read, so a result that fails to open leaves the earlier id in
    // place.
    device_id_ = result.device_id;
    return result;
}

DeviceSim::Sealed DeviceSim::seal_request(const Request& request) const {
    // value_or evaluates its argument even when the request brings its own value, so the clock is
    // called for each request. A test clock that counts its calls moves on even when ts is given.
    Sealed out{request.id.value_or(fresh_id()), request.ts.value_or(clock_()), {}};
    const std::string header = proto::JsonObject()
                                   .text("id", out.id)
                                   .number("ts", out.ts)
                                   .text("method", request.method)
                                   .text("path", request.path)
                                   .text_map("headers", request.headers)
                                   .finish();
    // Header and body are joined and sealed as one text, so neither can be altered or swapped
    // without the opening failing.
    const proto::Bytes joined = proto::join(bytes_of(header), bytes_of(request.body));
    const proto::Bytes sealed =
        proto::seal(keys_.value().kW2M, bytes_of(proto::request_aad(device_id_)), joined);
    // The version byte stands in front of the sealed bytes and outside the seal, so the receiver
    // can check it before opening.
    out.envelope.push_back(proto::envelope_version);
    out.envelope.insert(out.envelope.end(), sealed.begin(), sealed.end());
    return out;
}

std::optional<DeviceSim::Answer> DeviceSim::open_response(std::string_view request_id,
                                                          std::span<const std::uint8_t> envelope) const {
    // The request's id is part of the associated data, so an answer to another request does not
    // open here.
    return open_answer(proto::response_aad(device_id_, request_id), envelope);
}

std::optional<DeviceSim::Answer> DeviceSim::open_stream_record(std::string_view request_id,
                                                               std::uint64_t record,
                                                               std::span<const std::uint8_t> bytes) const {
    const auto framed = proto::split(bytes);
    // Bytes left after the first framed part mean that more than one record was passed, which is
    // refused.
    if (!framed || !framed->second.empty()) {
        return std::nullopt;
    }
    // The record number is bound in as well: the record sealed as number 1 does not open as number
    // 0, which exposes lost or reordered records.
    return open_answer(proto::stream_aad(device_id_, request_id, record), framed->first);
}

std::optional<DeviceSim::Answer> DeviceSim::open_answer(std::string_view associated_data,
                                                        std::span<const std::uint8_t> envelope) const {
    // The emptiness check must come before envelope[0] is read.
    if (!keys_ || envelope.empty() || envelope[0] != proto::envelope_version) {
        return std::nullopt;
    }
    // Each step runs only if the one before gave a value, so a failure anywhere ends as an empty
    // header and one check below covers them all.
    const auto plain = proto::open(keys_->kM2W, bytes_of(associated_data), envelope.subspan(1));
    const auto parts = plain ? proto::split(*plain) : std::nullopt;
    const auto header = parts ? proto::parse_json(parts->first) : std::nullopt;
    Answer out;
    const json::Field fields[] = {
        text_field("id", out.id),
        {"status", json::Presence::required,
         [&out](const json::Value& v) -> json::Done {
             // The limit of 65,535 is the largest value that fits status, so the cast below loses
             // nothing.
             const auto status = json::read_whole_number(v, 65'535);
             if (!status) {
                 return std::unexpected(status.error());
             }
             out.status = static_cast<std::uint16_t>(*status);
             return {};
         }},
        {"headers", json::Presence::required, json::into(out.headers, proto::read_string_map)},
    };
    if (!header || !json::read_object(*header, fields)) {
        return std::nullopt;
    }
    // A header exists only if parts does, so parts is set here. The body is copied byte for byte
    // and never parsed.
    out.body.assign(parts->second.begin(), parts->second.end());
    return out;
}

std::optional<proto::NotifyText> DeviceSim::open_notify(std::span<const std::uint8_t> envelope) const {
    if (!keys_ || envelope.empty() || envelope[0] != proto::envelope_version) {
        return std::nullopt;
    }
    const auto plain = proto::open(keys_->kM2W, bytes_of(proto::notify_aad(device_id_)), envelope.subspan(1));
    const auto parts = plain ? proto::split(*plain) : std::nullopt;
    const auto header = parts ? proto::parse_json(parts->first) : std::nullopt;
    proto::NotifyText out;
    const json::Field fields[] = {
        text_field("threadId", out.thread_id),
        text_field("title", out.title),
        text_field("body", out.body),
        optional_field("approval", out.approval),
    };
    // A notification carries all its text in the header, so a non-empty body is refused. The
    // header is tested first because parts may be empty otherwise.
    if (!header || !parts->second.empty() || !json::read_object(*header, fields)) {
        return std::nullopt;
    }
    return out;
}

} // namespace varnel_test
