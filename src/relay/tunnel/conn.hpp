#pragma once
// The Mac's side of one live connection to the relay service, without the socket: every frame the relay sends
// and every command the agent posts while the link is up goes in (`on_frame`, `on_command`), and the frames
// to send come out on the connection's outgoing queue, in order. It admits device requests and streams and
// starts their workers, drives the relay pairing, registers home-paired devices with the relay, revokes
// removed ones and addresses notifications to every device the relay knows. Owned by the connection's serve
// loop and called by it one step at a time; only the stream table is shared (with the stream workers).
//
//     tunnel::Conn conn(config, shared, tunnel::Outlet::into(outbox), workers);
//     conn.send_pending_revokes();
//     conn.on_frame(*proto::Frame::decode(message));
//     if (conn.retry_at() && clock.now() >= *conn.retry_at()) conn.retry_busy_registrations();
//
// Dropping it marks every stream of the connection cancelled and stops those already running.

#include "relay-proto/frame.hpp"
#include "relay/command.hpp"
#include "relay/config.hpp"
#include "relay/pairing/session.hpp"
#include "relay/shared.hpp"
#include "relay/tunnel/log_fold.hpp"
#include "relay/tunnel/outlet.hpp"
#include "relay/tunnel/pending.hpp"
#include "relay/tunnel/stream_table.hpp"
#include "relay/tunnel/workers.hpp"
#include "relay/tunneled_stream.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::relay::tunnel {

// A device request's sealed body may be at most this long.
inline constexpr std::size_t request_body_limit = 1'048'576;
// Automatic retries of busy registrations per connection, and the longest wait before one.
inline constexpr std::uint32_t busy_retry_limit = 6;
inline constexpr std::chrono::seconds busy_retry_longest{60};

// The visible bodies of notifications; what they are about travels sealed.
inline constexpr std::string_view approval_notice = "Tap to see what it wants to run.";
inline constexpr std::string_view thread_notice = "Tap to open the thread.";

class Conn {
public:
    // `fold` folds the lines a relay can make the connection log over and over; by default one of its own.
    Conn(Config config, std::shared_ptr<Shared> shared, Outlet out, Workers workers,
         std::shared_ptr<LogFold> fold = nullptr);
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    ~Conn();

    void on_frame(const varnel_relay_proto::Frame& frame);
    void on_command(const relay::Command& command);
    // Ends the relay pairing session, telling the relay.
    void cancel_pairing();

    // Registers the next home-paired device the relay doesn't know under this account, one at a time.
    void register_home_devices();
    // Keeps the device for the next retry and schedules one: after 5, 10, 20, 40, 60 and 60 s, no seventh.
    void registration_busy(std::string device_id);
    void retry_busy_registrations();
    // Sends every revocation the relay has yet to confirm; once, before any frame is read.
    void send_pending_revokes();

    // Queues a frame with the header and the body.
    void send(varnel_relay_proto::Header header, varnel_relay_proto::Bytes body = {});
    // Numbers a request of the Mac and records what it waits for; the first of a connection is 1.
    std::uint64_t request(Pending pending);

    // When the busy registrations are retried; none while nothing waits for a retry.
    const std::optional<Instant>& retry_at() const { return retry_at_; }
    const std::shared_ptr<StreamTable>& streams() const { return streams_; }
    const std::optional<std::string>& account() const { return account_; }
    const std::map<std::uint64_t, Pending>& pending() const { return pending_; }
    const Config& config() const { return config_; }

private:
    using Header = varnel_relay_proto::Header;

    void on_req(const Header::Req& req, const varnel_relay_proto::Bytes& body);
    void on_stream(const Header::Stream& stream, const varnel_relay_proto::Bytes& body);
    void on_cancel(const Header::Cancel& cancel);
    void on_pair_opened(const Header::PairOpened& opened);
    void on_pair_step(const Header::PairStep& step, const varnel_relay_proto::Bytes& body);
    void on_pair_hello(const Header::PairStep& step, const varnel_relay_proto::Bytes& body);
    void on_pair_reveal(const Header::PairStep& step, const varnel_relay_proto::Bytes& body);
    void on_pair_completed(const Header::PairCompleted& completed);
    void deliver(pairing::Session session, const Header::PairCompleted& completed);
    void on_device_added(const Header::DeviceAdded& added, std::optional<Pending> entry);
    void on_ok(const Header::Ok& ok);
    void on_error(const Header::Error& error);

    void start_pairing();
    void codes_match(bool matches);
    void dismiss_pairing();
    void remove(const std::string& device_id);
    void notify(const records::ReplyNote& note);

    // Takes the entry of this rid out of `pending`.
    std::optional<Pending> take(std::uint64_t rid);
    // Ends the relay session and fails the pairing with the text.
    void fail_pairing(std::string_view message);
    void revoke(std::string relay_id);
    // The device list rebuilt from the store and published, the pairing unchanged.
    void republish();
    void log(std::string_view line) const;
    void log_folded(std::string_view kind, std::string_view line) const;
    // Whether the device's answers already hold their budget; its request is then dropped, unanswered.
    bool backed_up(std::string_view relay_device_id) const;
    std::uint64_t now_ms() const;

    Config config_;
    std::shared_ptr<Shared> shared_;
    Outlet out_;
    FrameSender frames_; // the connection's own lane
    Workers workers_;
    std::shared_ptr<LogFold> fold_;
    std::optional<std::string> account_;
    std::optional<pairing::Session> pairing_;
    std::map<std::uint64_t, Pending> pending_;
    std::uint64_t next_rid_ = 1;
    std::shared_ptr<StreamTable> streams_ = std::make_shared<StreamTable>();
    std::set<std::string, std::less<>> tried_;
    std::vector<std::string> busy_;
    std::optional<Instant> retry_at_;
    std::uint32_t retries_ = 0;
};

} // namespace varnel_desktop::relay::tunnel
