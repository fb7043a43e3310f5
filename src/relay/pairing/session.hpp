#pragma once
// The Mac's side of one pairing exchange with a new watch or phone, the same through the relay and on the
// home network: it answers the device's Hello, checks its Reveal against the commitment, and at the end gives
// the device record to store and the sealed pairing result for the device. It keeps no clock (its driver
// compares `expires_at` with the time before each step) and no lock (it is used by one owner at a time).
//
//     pairing::Session session(code, now_ms + 300'000);
//     auto reply = session.on_hello(body);          // HelloReply JSON, or a refusal
//     auto revealed = session.on_reveal(body);      // then session.keys()->check_code is shown
//     auto device = session.device(device_id, paired_at);
//     auto result = session.deliver_payload(pair_result);   // {"sealed":"…"}

#include "records/paired_device.hpp"
#include "relay-proto/exchange.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnel_desktop::relay::pairing {

using varnel_relay_proto::pair::PairError;

// The name shown for a device that gives none worth showing.
inline constexpr std::string_view default_device_name = "Apple Watch";
inline constexpr std::size_t device_name_limit = 64;

// The device's name with the bidirectional controls dropped, other control characters made spaces, white
// space trimmed, at most 64 characters kept; "Apple Watch" when nothing is left.
std::string clean_name(std::string_view name);

// The next number of the process-wide count of sessions, relay and home alike; the first is 1.
std::uint64_t next_serial();

class Session {
public:
    // Takes the next serial number.
    Session(std::string code, std::uint64_t expires_at);

    const std::string& code() const { return code_; }
    std::uint64_t serial() const { return serial_; }
    std::uint64_t expires_at() const { return expires_at_; }
    // The cleaned name, once a Hello was accepted.
    const std::optional<std::string>& device_name() const { return device_name_; }
    // The session keys and check code, once a Reveal was accepted.
    const std::optional<varnel_relay_proto::pair::Agreement>& keys() const { return exchange_.agreement(); }
    bool greeted() const { return device_name_.has_value(); }

    // The user confirmed the codes and the driver acted on it.
    bool answered() const { return answered_; }
    void mark_answered() { answered_ = true; }

    // The HelloReply to send; a refusal leaves the session as it was.
    [[nodiscard]] std::expected<std::string, PairError> on_hello(std::span<const std::uint8_t> body);
    // A refusal leaves the session as it was.
    [[nodiscard]] std::expected<void, PairError> on_reveal(std::span<const std::uint8_t> body);

    // The record of the paired device, paired through the relay; none before a Reveal was accepted or when
    // the id is not well formed.
    std::optional<records::Device> device(std::string_view device_id, std::string_view paired_at) const;
    // The body that carries the result sealed for the device: {"sealed":"<base64>"}; none before a Reveal
    // was accepted.
    std::optional<std::string> deliver_payload(const varnel_relay_proto::pair::PairResult& result) const;

private:
    std::string code_;
    std::uint64_t serial_;
    std::uint64_t expires_at_;
    std::optional<std::string> device_name_;
    varnel_relay_proto::pair::Exchange exchange_;
    bool answered_ = false;
};

} // namespace varnel_desktop::relay::pairing
