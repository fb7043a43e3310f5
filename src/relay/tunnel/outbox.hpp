#pragma once
// The frames of one relay connection on their way to the socket, bounded in bytes. Each frame goes into the
// lane of the device it answers (the connection's own frames have a lane of their own), and the writer
// takes the lanes in turn, one frame each: a device's answer waits behind at most one frame of every other
// lane, not behind another device's backlog. Pushing never waits; the budgets are looked at by the reader
// instead: while the whole outbox holds its budget the reader takes nothing more from the socket, and while
// a device's lane holds its own budget that device's new requests are turned away, so that one device's
// flood neither grows the agent nor holds up the others.
//
//     outbox.push(device_id, frame);              // any thread; false once closed
//     if (auto next = outbox.try_pop()) write(next->message);
//     if (outbox.full()) co_await outbox.room.wait(seen);

#include "common/async/notify.hpp"
#include "relay-proto/frame.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::relay::tunnel {

// Bytes of frames not yet written to the relay, all lanes together; at this the socket is not read.
inline constexpr std::size_t answers_budget = std::size_t{4} << 20;
// Bytes of one device's frames not yet written; at this its new requests are turned away.
inline constexpr std::size_t device_answers_budget = std::size_t{1} << 20;
// What a queued frame costs beyond its bytes, counted against the budgets so that many tiny frames (and
// many lanes of one frame) are bounded too.
inline constexpr std::size_t frame_overhead = 96;

struct OutboxBudgets {
    std::size_t total = answers_budget;
    std::size_t lane = device_answers_budget;
};

class Outbox {
public:
    using Budgets = OutboxBudgets;
    struct Queued {
        varnel_relay_proto::Bytes message;  // the encoded frame
        std::optional<std::uint64_t> chunk; // the rid, for a `chunk` frame
    };

    explicit Outbox(Budgets budgets = {}) : budgets_(budgets) {}

    // Encodes the frame into the lane; false, dropping it, once the outbox is closed.
    bool push(std::string_view lane, const varnel_relay_proto::Frame& frame);
    // The next lane's oldest frame.
    std::optional<Queued> try_pop();
    // The whole budget is taken.
    bool full() const;
    // This lane's budget is taken.
    bool backed_up(std::string_view lane) const;
    bool empty() const;
    void close();
    bool closed() const;

    varnel::async::Notify changed; // a push, or the close
    varnel::async::Notify room;    // the outbox went under its budget

private:
    struct Lane {
        std::deque<Queued> frames;
        std::size_t bytes = 0;
    };

    Budgets budgets_;
    mutable std::mutex mutex_;
    std::map<std::string, Lane, std::less<>> lanes_;
    std::deque<std::string> turns_; // lanes with frames, the next first
    std::size_t bytes_ = 0;
    bool closed_ = false;
};

} // namespace varnel_desktop::relay::tunnel
