#pragma once
// The Mac's side of one pairing exchange, in the order the protocol fixes: the device's hello (its
// commitment) is answered with a fresh key pair; its reveal is checked against the commitment and yields the
// session keys and the check code. A refused message leaves the exchange as it was. The pairing session
// that carries the messages owns one exchange, and with it the private key, which is wiped when it goes.

#include "relay-proto/pair.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnel_relay_proto::pair {

enum class PairError : std::uint8_t {
    second_hello,        // a hello after one was accepted
    bad_hello,           // the hello is unreadable
    bad_commit,          // the commitment is not base64 of 32 bytes
    already_revealed,    // a reveal after one was accepted
    reveal_before_hello, // a reveal before an accepted hello
    bad_reveal, // the reveal is unreadable, a value is not base64 of its length, or the key is of low order
    commit_mismatch, // the revealed key and nonce are not what the device committed to
};

// The code a device is answered with, a snake_case word: "second_hello".
std::string_view error_code(PairError error);
// The complete sentence, for the log.
std::string_view error_message(PairError error);

// The outcome of an accepted reveal.
struct Agreement {
    SessionKeys keys;
    std::string check_code; // six digits, the same as the device shows
};

// The device's name and the reply to send, from an accepted hello.
struct HelloAccepted {
    std::string device_name; // as the device sent it
    std::string reply;       // HelloReply JSON
};

class Exchange {
public:
    [[nodiscard]] std::expected<HelloAccepted, PairError> on_hello(std::span<const std::uint8_t> body);
    [[nodiscard]] std::expected<void, PairError> on_reveal(std::span<const std::uint8_t> body);

    // Present once a reveal was accepted.
    const std::optional<Agreement>& agreement() const { return agreement_; }

private:
    std::optional<Hash> commit_;
    std::optional<KeyPair> key_pair_;
    std::optional<Agreement> agreement_;
};

} // namespace varnel_relay_proto::pair
