#pragma once
// A paired watch or phone as the Mac sees it: it pairs (Hello, then Reveal once the Mac's HelloReply came),
// shows the same check code, opens the sealed pairing result, seals its requests with a fresh id and stamp,
// and opens the Mac's sealed answers and stream records. Tests drive the Mac's side with it.
//
//     varnel_test::DeviceSim watch("Ada's Watch");
//     auto reply = session.on_hello(bytes(watch.hello()));
//     ASSERT_TRUE(watch.take_hello_reply(*reply));
//     ASSERT_TRUE(session.on_reveal(bytes(watch.reveal())));
//     EXPECT_EQ(watch.check_code(), session.keys()->check_code);
//     auto result = watch.open_pair_result(*session.deliver_payload(pair_result));   // adopts its deviceId
//     auto sealed = watch.seal_request({.method = "GET", .path = "/health"});

#include "relay-proto/pair.hpp"
#include "relay-proto/seal.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnel_test {

namespace proto = varnel_relay_proto;

class DeviceSim {
public:
    using Clock = std::function<std::uint64_t()>; // Unix milliseconds

    // A fresh key and nonce; the system clock.
    explicit DeviceSim(std::string name = "Test Watch");
    // A fixed key and nonce, for known answers.
    DeviceSim(const proto::pair::Key& secret, const proto::pair::Nonce& nonce, std::string name);

    void set_clock(Clock clock) { clock_ = std::move(clock); }

    const proto::pair::PublicKey& public_key() const { return public_key_; }
    const proto::pair::Nonce& nonce() const { return nonce_; }

    // {"commit":"<base64>","deviceName":"<name>"}
    std::string hello() const;
    // Reads the Mac's HelloReply and works out the check code and the keys; false when it is unreadable or
    // the Mac's key gives no shared secret.
    [[nodiscard]] bool take_hello_reply(std::string_view reply);
    // {"watchPublicKey":"<base64>","watchNonce":"<base64>"}
    std::string reveal() const;

    // Known once the HelloReply was taken.
    const std::optional<std::string>& check_code() const { return check_code_; }
    const std::optional<proto::pair::SessionKeys>& keys() const { return keys_; }

    // Opens {"sealed":"…"} with kM2W and reads the PairResult in it; the device takes its deviceId.
    std::optional<proto::pair::PairResult> open_pair_result(std::string_view body);
    void set_device_id(std::string id) { device_id_ = std::move(id); }
    const std::string& device_id() const { return device_id_; }

    struct Request {
        std::string method = "GET";
        std::string path = "/health";
        std::map<std::string, std::string> headers{};
        std::string body{};
        std::optional<std::string> id{};   // fresh when absent
        std::optional<std::uint64_t> ts{}; // the clock's time when absent
    };
    struct Sealed {
        std::string id;
        std::uint64_t ts = 0;
        proto::Bytes envelope;
    };
    // The request's envelope, sealed with kW2M for this device. Needs the keys.
    Sealed seal_request(const Request& request) const;

    struct Answer {
        std::string id;
        std::uint16_t status = 0;
        std::map<std::string, std::string> headers;
        std::string body;
    };
    // A response envelope for the request with this id; none when it doesn't open or read.
    std::optional<Answer> open_response(std::string_view request_id,
                                        std::span<const std::uint8_t> envelope) const;
    // One stream record, its length prefix included, as record number `record` of the request's stream.
    std::optional<Answer> open_stream_record(std::string_view request_id, std::uint64_t record,
                                             std::span<const std::uint8_t> bytes) const;

    // A notification's sealed text, opened with kM2W for this device; none when it doesn't open or read.
    std::optional<proto::NotifyText> open_notify(std::span<const std::uint8_t> envelope) const;

private:
    std::optional<Answer> open_answer(std::string_view associated_data,
                                      std::span<const std::uint8_t> envelope) const;

    proto::pair::Key secret_;
    proto::pair::PublicKey public_key_{};
    proto::pair::Nonce nonce_{};
    std::string name_;
    Clock clock_;
    std::optional<std::string> check_code_;
    std::optional<proto::pair::SessionKeys> keys_;
    std::string device_id_;
};

// The bytes of a text, for the Mac's calls that take bytes.
std::span<const std::uint8_t> bytes(std::string_view text);

} // namespace varnel_test
