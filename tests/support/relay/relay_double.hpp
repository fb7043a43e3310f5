#pragma once
// The relay service as this computer's tunnel meets it, on loopback: `/v1/tunnel` takes the WebSocket
// handshake (recorded with its headers) or refuses it with the status and headers the test chose (401, 402,
// 421 with `x-varnel-relay-url`, …); on an open connection it sends the relay's `hello`, the frames the test
// gives (the relay side of pairing, `req` and `stream` traffic, registration answers), pings, and its own
// close, and records every frame the agent sends and how it closed. Given a certificate, it speaks TLS
// (`wss://`) and records the host name each client sent (SNI).
//
//     varnel_test::RelayDouble relay;
//     relay.say_hello("acct-1");
//     … start the tunnel at relay.url() …
//     auto open = relay.wait_for([](const proto::Frame& f) { return is<proto::Header::PairOpen>(f); });
//     relay.send({.header = {proto::Header::PairOpened{…}}, .body = {}});

#include "relay-proto/frame.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnel_test {

namespace proto = varnel_relay_proto;

class RelayDouble {
public:
    struct Handshake {
        std::string target;
        std::map<std::string, std::string> headers; // names in lower case
        std::string server_name;                    // sent in the TLS handshake; empty without TLS or SNI
    };
    // The relay's TLS identity: its certificate and key (PEM), and the host name its address uses.
    struct Tls {
        std::string certificate;
        std::string key;
        std::string host;
    };
    struct Closed {
        std::uint16_t code = 0;
        std::string reason;
    };
    using Match = std::function<bool(const proto::Frame&)>;
    // How long a wait lasts by default before it gives up.
    static constexpr std::chrono::seconds patience{60};

    RelayDouble();
    explicit RelayDouble(Tls tls);
    ~RelayDouble();
    RelayDouble(const RelayDouble&) = delete;
    RelayDouble& operator=(const RelayDouble&) = delete;

    // "http://127.0.0.1:{port}", or with TLS "https://{host}:{port}".
    std::string url() const;

    // Later handshakes are refused with this status and these headers, until `accept`.
    void refuse(unsigned status, std::vector<std::pair<std::string, std::string>> headers = {});
    void accept();
    // Every connection opened from now on begins with a `hello` for this account.
    void say_hello(std::string account_id);

    std::vector<Handshake> handshakes() const;
    // Waits until this many handshakes arrived (accepted or not); false when a long while passed first.
    bool wait_for_handshakes(std::size_t count) const;

    // On the newest open connection, or the next one when none is open.
    void send(proto::Frame frame);
    void send_bytes(proto::Bytes message); // a binary message as it is
    // The message `times` times, as fast as the connection takes them.
    void send_many(proto::Bytes message, std::size_t times);
    // Whether all that was given to send has been written to the socket; how many messages were.
    bool all_sent() const;
    std::size_t written() const;
    // Whether all that was given to send has been read by the agent off the newest connection, as the
    // kernel's queues on loopback show it.
    bool all_read() const;
    // The double stops reading the connections' sockets (what the agent sends stays in the kernel's buffers),
    // until `read_again`.
    void stop_reading();
    void read_again();
    void ping();
    void close(std::uint16_t code, std::string reason);

    // Frames the agent sent, in order, on every connection.
    std::vector<proto::Frame> received() const;
    // How many there are so far: the `skip` of a `wait_for` that looks only at frames still to come.
    std::size_t received_count() const;
    // The first frame received after the `skip` first ones that matches; none when `patience` passed first.
    std::optional<proto::Frame> wait_for(const Match& match, std::size_t skip = 0,
                                         std::chrono::seconds patience = RelayDouble::patience) const;
    // How the agent closed the newest connection, once it did.
    std::optional<Closed> wait_for_close() const;
    // Waits until this many opened connections have ended, with a close or dropped; false when a long while
    // passed first.
    bool wait_for_ended(std::size_t count) const;
    std::size_t ended() const;
    std::size_t pongs() const;
    bool wait_for_pongs(std::size_t count) const;

private:
    explicit RelayDouble(std::optional<Tls> tls);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether the frame's header is of this kind.
template <typename Kind> bool is(const proto::Frame& frame) {
    return std::holds_alternative<Kind>(frame.header.kind);
}

} // namespace varnel_test
