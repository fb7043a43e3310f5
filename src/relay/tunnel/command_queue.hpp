#pragma once
// The agent's queue of commands for the relay link: any thread may add to it (the control socket's clients,
// the replies thread, the quit); the relay link alone takes from it. It is bounded for the control socket's
// clients: while it holds `max_commands` commands or `max_bytes` of their lines, a client waits for room
// (and so stops reading its socket) instead of growing the queue. The agent's own commands (a reply's
// notice, the quit) never wait: there are few of them and the quit must always get through. The agent
// closes the queue once the link has ended, so that later commands are dropped instead of piling up.
//
//     co_await queue->room();                       // a client's command: wait for room first
//     queue->push(command, line.size());
//     for (;;) {                                    // the relay link
//         const auto seen = queue->changed.epoch();
//         if (auto command = queue->try_pop()) { use(*command); continue; }
//         if (queue->closed()) break;
//         co_await queue->changed.wait(seen);
//     }

#include "common/async/notify.hpp"
#include "relay/command.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace varnel_desktop::relay::tunnel {

class CommandQueue {
public:
    static constexpr std::size_t max_commands = 256;
    static constexpr std::size_t max_bytes = std::size_t{256} * 1024;
    // What a command costs besides the bytes of its line.
    static constexpr std::size_t command_cost = 64;

    // Queues the command, counting `bytes` of it against the budget (a client passes the length of its
    // line); false, dropping it, once the queue is closed. Never waits: a client waits for room() first.
    bool push(relay::Command command, std::size_t bytes = 0);
    std::optional<relay::Command> try_pop();
    bool empty() const;
    // Whether the queue is within its bounds, so that a client's command may go in.
    bool has_room() const;
    // Completes once the queue has room or is closed.
    boost::asio::awaitable<void> room();
    void close();
    bool closed() const;

    varnel::async::Notify changed; // a command came, or the queue closed
    varnel::async::Notify taken;   // a command was taken, or the queue closed

private:
    bool has_room_locked() const;

    mutable std::mutex mutex_;
    std::deque<std::pair<relay::Command, std::size_t>> items_;
    std::size_t bytes_ = 0;
    bool closed_ = false;
};

} // namespace varnel_desktop::relay::tunnel
