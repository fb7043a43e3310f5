/*
 * Runs the Mac's half of a pairing as two steps that must come in order. An accepted hello stores
 * the device's commitment and a fresh key pair; the reveal is then checked against that commitment
 * and, if it holds, turned into session keys and a check code. The three optional members are the
 * whole state, and which of them are set decides whether a message is in turn. They are assigned
 * only after the checks have passed, so a refusal changes nothing.
 */
#include "relay-proto/exchange.hpp"

#include "common/encoding.hpp"

#include <algorithm>
#include <array>

namespace varnel_relay_proto::pair {
namespace {

// The bytes of a base64 text that must decode to exactly N bytes.
template <std::size_t N> std::optional<std::array<std::uint8_t, N>> decode_exactly(std::string_view text) {
    const auto bytes = varnel::encoding::from_base64(text);
    // The length is checked before the copy because copying into a fixed array has no bounds check
    // of its own: for N = 32, a text that decodes to 31 or 33 bytes gives nothing.
    if (!bytes || bytes->size() != N) {
        return std::nullopt;
    }
    std::array<std::uint8_t, N> out{};
    std::ranges::copy(*bytes, out.begin());
    return out;
}

} // namespace

std::string_view error_code(PairError error) {
    switch (error) {
    case PairError::second_hello:
        return "second_hello";
    case PairError::bad_hello:
        return "bad_hello";
    case PairError::bad_commit:
        return "bad_commit";
    case PairError::already_revealed:
        return "already_revealed";
    case PairError::reveal_before_hello:
        return "reveal_before_hello";
    case PairError::bad_reveal:
        return "bad_reveal";
    case PairError::commit_mismatch:
        return "commit_mismatch";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new error lacks its case.
    return "bad_pairing";
}

std::string_view error_message(PairError error) {
    switch (error) {
    case PairError::second_hello:
        return "The device sent a second hello in the same pairing.";
    case PairError::bad_hello:
        return "The device's hello could not be read.";
    case PairError::bad_commit:
        return "The device's commitment is not base64 of 32 bytes.";
    case PairError::already_revealed:
        return "The device revealed its key a second time.";
    case PairError::reveal_before_hello:
        return "The device revealed its key before its hello was accepted.";
    case PairError::bad_reveal:
        return "The device's reveal could not be read, or its key or nonce is not valid.";
    case PairError::commit_mismatch:
        return "The device's revealed key does not match its commitment; something may be interfering with "
               "the "
               "pairing.";
    }
    return "The pairing failed.";
}

std::expected<HelloAccepted, PairError> Exchange::on_hello(std::span<const std::uint8_t> body) {
    // A commitment is set from the first accepted hello on, so a later hello cannot replace it or
    // the key pair.
    if (commit_ || agreement_) {
        return std::unexpected(PairError::second_hello);
    }
    auto hello = read_hello(body);
    if (!hello) {
        return std::unexpected(PairError::bad_hello);
    }
    const auto commit = decode_exactly<32>(hello->commit);
    if (!commit) {
        return std::unexpected(PairError::bad_commit);
    }
    KeyPair key_pair = KeyPair::generate();
    // The reply is built while the local key pair still holds its values; it is moved into the
    // member just below. If this throws, the exchange still counts as having had no hello.
    std::string reply = write_hello_reply({key_pair.public_key(), key_pair.nonce()});
    commit_ = *commit;
    key_pair_ = std::move(key_pair);
    return HelloAccepted{std::move(hello->device_name), std::move(reply)};
}

std::expected<void, PairError> Exchange::on_reveal(std::span<const std::uint8_t> body) {
    // Tested first because the commitment and key pair stay set after an accepted reveal, so the
    // next test would let a repeat through.
    if (agreement_) {
        return std::unexpected(PairError::already_revealed);
    }
    if (!key_pair_ || !commit_) {
        return std::unexpected(PairError::reveal_before_hello);
    }
    const auto reveal = read_reveal(body);
    if (!reveal) {
        return std::unexpected(PairError::bad_reveal);
    }
    const auto device_public = decode_exactly<public_key_size>(reveal->watch_public_key);
    const auto device_nonce = decode_exactly<nonce_size>(reveal->watch_nonce);
    if (!device_public || !device_nonce) {
        return std::unexpected(PairError::bad_reveal);
    }
    // The commitment was stored before the Mac's public key was handed out, so the device cannot
    // pick its key after seeing the Mac's. After a mismatch the stored commitment stays, and a
    // further reveal is measured against the same one.
    if (!ct_eq(commitment(*device_public, *device_nonce), *commit_)) {
        return std::unexpected(PairError::commit_mismatch);
    }
    // Order matters: device key, Mac key, device nonce, Mac nonce. The device must use the same
    // order, or its check code will differ.
    const Hash shared_transcript =
        transcript(*device_public, key_pair_->public_key(), *device_nonce, key_pair_->nonce());
    // A low-order key would give an all-zero shared secret that anyone can compute.
    auto keys = session_keys(key_pair_->secret(), *device_public, shared_transcript);
    if (!keys) {
        return std::unexpected(PairError::bad_reveal);
    }
    agreement_ = Agreement{std::move(*keys), check_code(shared_transcript)};
    return {};
}

} // namespace varnel_relay_proto::pair
