// The relay link's supervision loop and the serving of one connection. Everything here runs on one strand of
// the runtime "relay-rt": the connection record, the link's commands and the socket's reader and writer are
// never touched by two threads at once; the forwarding and stream workers run on the blocking pool and reach
// the socket only through the outgoing queue.

#include "relay/tunnel/tunnel.hpp"

#include "common/overloaded.hpp"
#include "platform/build_info.hpp"
#include "relay/shown_text.hpp"
#include "relay/tunnel/conn.hpp"
#include "relay/tunnel/log_fold.hpp"
#include "relay/tunnel/mailbox.hpp"
#include "relay/tunnel/outbox.hpp"
#include "relay/tunnel/relay_socket.hpp"
#include "relay/tunnel/tunnel_address.hpp"

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <fmt/format.h>
#include <functional>
#include <pthread.h>

namespace varnel_desktop::relay::tunnel {
namespace {

namespace asio = boost::asio;
namespace proto = varnel_relay_proto;
using namespace asio::experimental::awaitable_operators;
using P = relay::Pairing;

constexpr std::string_view turned_off_text = "The relay is turned off.";
constexpr std::string_view settings_changed_text = "The relay settings changed. Start pairing again.";
constexpr std::string_view lost_text = "Lost the connection to the relay. Start pairing again.";
constexpr std::string_view closed_text = "The relay closed the connection";
constexpr std::string_view quit_reason = "Varnel quit";
constexpr std::string_view stalled_text = "The relay stopped taking what Varnel sends";
constexpr std::string_view bad_frames_text = "The relay sent too many frames that can't be read";
constexpr std::string_view moved_again_text = "The relay keeps sending this account to another relay";
constexpr std::string_view update_text = "Varnel is restarting to update itself. Try again in a moment.";
constexpr std::string_view no_address_text =
    "This computer can't pair on your home network right now: it has no network address, or Varnel isn't "
    "listening on it. Join your network and try again, or connect the relay.";
// A wait with no deadline of its own still wakes now and then.
constexpr std::chrono::hours far_off{24};
constexpr std::size_t blocking_threads = 24;

struct Outcome {
    struct Error {
        std::string text;
    };
    struct Moved {
        std::string relay_url;
    };
    struct Quit {};
    struct Reconfigured {};
    std::variant<Error, Moved, Quit, Reconfigured> value;
};

void link_log(const Shared& shared, std::string_view line) {
    if (const auto& to = shared.surroundings().log) {
        to(line);
    }
}

bool sendable(std::string_view value) {
    return std::ranges::none_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

// The link's source of commands: those held back during a connection attempt come first.
struct Commands {
    std::shared_ptr<CommandQueue> queue;
    std::deque<relay::Command> held;

    std::optional<relay::Command> try_recv() {
        if (!held.empty()) {
            relay::Command command = std::move(held.front());
            held.pop_front();
            return command;
        }
        return queue->try_pop();
    }
    // No command can come any more.
    bool ended() const { return held.empty() && queue->closed(); }
};

bool is_quit(const relay::Command& command) {
    return std::holds_alternative<relay::Command::Quit>(command.value);
}

// A command to carry out at once while a connection is being opened.
bool pairing_command(const relay::Command& command) {
    return std::holds_alternative<relay::Command::StartPairing>(command.value) ||
           std::holds_alternative<relay::Command::CodesMatch>(command.value) ||
           std::holds_alternative<relay::Command::CancelPairing>(command.value) ||
           std::holds_alternative<relay::Command::DismissPairing>(command.value);
}

void dismiss(Shared& shared) {
    shared.update([](relay::RelayState& state) {
        if (state.pairing.settled()) {
            state.pairing = {P::Idle{}};
        }
    });
}

void start_home_pairing(Shared& shared) {
    const auto address = shared.home_pairing.address();
    if (!address) {
        shared.cancel_home_pairing();
        shared.set_pairing({P::Failed{.message = std::string(no_address_text)}});
        return;
    }
    shared.open_home_pairing();
    if (shared.updating.load(std::memory_order_acquire)) {
        shared.cancel_home_pairing();
        shared.set_pairing({P::Failed{.message = std::string(update_text)}});
    }
}

struct OpenSlot {
    std::optional<std::expected<std::unique_ptr<RelaySocket>, OpenFailure>> result;
    varnel::async::Notify done;
};

asio::awaitable<void> open_into(std::shared_ptr<OpenSlot> slot, std::string url, RelaySocket::Headers headers,
                                std::chrono::milliseconds limit) {
    auto executor = co_await asio::this_coro::executor;
    auto opened = co_await RelaySocket::open(executor, std::move(url), std::move(headers), limit);
    slot->result = std::move(opened);
    slot->done.notify_all();
}

// What the socket's reader and writer share with the serve loop, on the strand. The reader hands each frame
// to the connection record as soon as it is read and the writer notes each frame it sent, without waking the
// loop: it wakes for the end of the messages, for a ping or pong, and for a frame that moved the time of the
// next registration retry.
struct Inbox {
    Mailbox<Incoming> messages;  // how the messages ended
    varnel::async::Notify again; // the loop's wait is to be looked at again
    Instant active;              // when something was last received, sent or commanded
    std::function<void(const Incoming::Message&)> deliver; // while the loop serves the connection
    bool reading = true;                                   // until the reader has ended
    bool writing = true;                                   // until the writer has ended
    bool writing_one = false;                              // a frame is on its way to the relay
    Instant write_began;                                   // of that frame
    std::size_t bad_frames = 0;                            // that didn't decode
    bool refused = false; // the reader delivers nothing more: the connection is ending
    varnel::async::Notify ended;

    asio::awaitable<void> until(const bool& running) {
        for (;;) {
            const auto seen = ended.epoch();
            if (!running) {
                co_return;
            }
            co_await ended.wait(seen);
        }
    }
};

// While the outbox holds its budget the reader waits: what the relay sends stays in the socket, and the relay
// is held back by TCP, not by the agent's memory.
asio::awaitable<void> reader(RelaySocket& socket, std::shared_ptr<Inbox> inbox, std::shared_ptr<Outbox> out,
                             std::shared_ptr<Clock> clock) {
    socket.on_control([inbox, clock] {
        inbox->active = clock->now();
        inbox->again.notify_all();
    });
    for (;;) {
        for (;;) {
            const auto seen = out->room.epoch();
            if (!out->full() || out->closed()) {
                break;
            }
            co_await out->room.wait(seen);
        }
        Incoming incoming = co_await socket.read();
        const auto* message = std::get_if<Incoming::Message>(&incoming.value);
        if (message == nullptr) {
            inbox->messages.push(std::move(incoming));
            break;
        }
        if (inbox->deliver && !inbox->refused) { // after the loop, a message goes with the connection
            inbox->active = clock->now();
            inbox->deliver(*message);
        }
    }
    inbox->reading = false;
    inbox->ended.notify_all();
}

asio::awaitable<void> writer(RelaySocket& socket, std::shared_ptr<Outbox> out,
                             std::shared_ptr<StreamTable> streams, std::shared_ptr<Inbox> inbox,
                             std::shared_ptr<Clock> clock) {
    for (;;) {
        const auto seen = out->changed.epoch();
        if (out->closed()) {
            break; // what is still queued goes with the connection
        }
        auto frame = out->try_pop();
        if (!frame) {
            co_await out->changed.wait(seen);
            continue;
        }
        // Noted before the write, so that whoever the frame reaches finds its time already counted.
        inbox->active = clock->now();
        inbox->write_began = inbox->active;
        inbox->writing_one = true;
        auto failed = co_await socket.write(std::move(frame->message));
        inbox->writing_one = false;
        if (failed) {
            inbox->messages.push({Incoming::Failed{.text = std::move(*failed)}});
            break;
        }
        if (frame->chunk) {
            if (const auto stream = streams->find(*frame->chunk)) {
                stream->queued.fetch_sub(1);
            }
        }
    }
    inbox->writing = false;
    inbox->ended.notify_all();
}

class Link {
public:
    Link(varnel::async::Watch<Config> config, std::shared_ptr<CommandQueue> queue,
         std::shared_ptr<Shared> shared, TunnelTimes times, std::string user_agent, Workers workers)
        : config_(std::move(config)), commands_{.queue = std::move(queue), .held = {}},
          shared_(std::move(shared)), times_(times), user_agent_(std::move(user_agent)),
          workers_(std::move(workers)),
          fold_(std::make_shared<LogFold>(shared_->surroundings().log, shared_->clock())) {}
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() { fold_->flush_all(); }

    asio::awaitable<void> supervise();

private:
    enum class Woken { config, command, timer };

    asio::awaitable<Outcome> serve(const Config& config, std::uint64_t seen_config);
    asio::awaitable<std::expected<std::unique_ptr<RelaySocket>, Outcome>> open(const Config& config,
                                                                               std::uint64_t seen_config);
    asio::awaitable<Outcome> serve_open(RelaySocket& socket, const Config& config, std::uint64_t seen_config);
    // A message of the open connection: a frame for the record, or one that does not decode, logged;
    // false once the connection had more of those than it may.
    [[nodiscard]] bool on_message(Conn& conn, Inbox& inbox, const Incoming::Message& message);
    // When the serve loop must look again at the latest: the silence allowance, the registration retry, the
    // frame on its way and the log's next count.
    Instant next_look(const Conn& conn, const Inbox& inbox) const;
    // How the connection ends for the end of its messages: a close or a failure.
    static Outcome on_end(const Incoming& incoming);

    // Waits for a configuration change, a command or the deadline, whichever is first.
    asio::awaitable<Woken> wait(std::uint64_t seen_config, Instant deadline);
    // Carries out commands without the relay until the configuration changes or the deadline passes, and
    // answers which of the two came; none when the link must end: a `Quit`, or no command can come any more.
    asio::awaitable<std::optional<Woken>> serve_offline(std::uint64_t seen_config, Instant deadline,
                                                        std::string_view server_url);
    asio::awaitable<void> pause(std::chrono::milliseconds how_long) {
        co_await shared_->clock()->wait_until(shared_->clock()->now() + how_long);
    }
    bool changed(std::uint64_t seen_config) const { return config_.snapshot().version != seen_config; }
    void status(relay::Status status) {
        shared_->update([&](relay::RelayState& state) { state.status = std::move(status); });
    }
    void log(std::string_view line) const {
        if (const auto& to = shared_->surroundings().log) {
            to(line);
        }
    }

    varnel::async::Watch<Config> config_;
    Commands commands_;
    std::shared_ptr<Shared> shared_;
    TunnelTimes times_;
    std::string user_agent_;
    Workers workers_;
    std::shared_ptr<LogFold> fold_;
    std::optional<Instant> connected_at_; // of the last connection that opened
};

asio::awaitable<Link::Woken> Link::wait(std::uint64_t seen_config, Instant deadline) {
    const auto seen_command = commands_.queue->changed.epoch();
    if (changed(seen_config)) {
        co_return Woken::config;
    }
    if (!commands_.held.empty() || !commands_.queue->empty() || commands_.queue->closed()) {
        co_return Woken::command;
    }
    auto woken =
        co_await (config_.async_wait_change(seen_config, asio::use_awaitable) ||
                  commands_.queue->changed.wait(seen_command) || shared_->clock()->wait_until(deadline));
    co_return woken.index() == 0 ? Woken::config : woken.index() == 1 ? Woken::command : Woken::timer;
}

asio::awaitable<void> Link::supervise() {
    auto delay = times_.first_delay;
    std::optional<std::pair<Config, std::string>> moved;
    unsigned moves = 0; // in a row, since the last connection that opened
    for (;;) {
        const auto [config, seen] = config_.snapshot();
        fold_->flush();
        if (moved && moved->first != config) {
            moved.reset();
        }
        const std::string in_use = moved ? moved->second : config.relay_url;
        shared_->set_home(config, moved ? std::optional(moved->second) : std::nullopt);

        if (!config.enabled || in_use.empty() || config.token.empty()) {
            status({relay::Status::Off{}});
            shared_->lose_pairing(turned_off_text);
            for (;;) {
                const auto woken =
                    co_await serve_offline(seen, shared_->clock()->now() + far_off, config.server_url);
                if (!woken) {
                    co_return;
                }
                if (*woken == Woken::config) {
                    break;
                }
            }
            co_await pause(times_.settle);
            delay = times_.first_delay;
            continue;
        }

        status({relay::Status::Connecting{}});
        Config serving = config;
        serving.relay_url = in_use;
        connected_at_.reset();
        Outcome outcome = co_await serve(serving, seen);
        if (connected_at_) {
            moves = 0;
        }
        if (std::holds_alternative<Outcome::Reconfigured>(outcome.value)) {
            shared_->lose_pairing(settings_changed_text);
            co_await pause(times_.settle);
            delay = times_.first_delay;
            continue;
        }
        if (std::holds_alternative<Outcome::Quit>(outcome.value)) {
            status({relay::Status::Off{}});
            co_return;
        }
        if (const auto* move = std::get_if<Outcome::Moved>(&outcome.value)) {
            if (!may_move(in_use, move->relay_url)) {
                outcome = {Outcome::Error{.text = "The relay sent us somewhere we won't go: " +
                                                  shown(move->relay_url)}};
            } else if (moves < move_limit) {
                ++moves;
                log(fmt::format("relay: this account lives on {}; moving there", shown(move->relay_url)));
                moved.emplace(config, move->relay_url);
                continue;
            } else {
                // Relays that keep sending the account on are followed, but only after a wait, as after
                // a failure: never in a loop of handshakes.
                log(fmt::format("relay: this account lives on {}; moving there after a wait",
                                shown(move->relay_url)));
                moved.emplace(config, move->relay_url);
                outcome = {Outcome::Error{.text = std::string(moved_again_text)}};
            }
        }
        moves = 0;
        if (connected_at_ && shared_->clock()->now() - *connected_at_ >= times_.steady) {
            delay = times_.first_delay; // a connection that held: this failure is the first of its kind
        }
        const std::string text = std::get<Outcome::Error>(outcome.value).text;
        log("relay: " + text);
        status({relay::Status::Error{.message = text}});
        shared_->lose_pairing(lost_text);
        const Instant until = shared_->clock()->now() + delay;
        delay = std::min(delay * 2, times_.longest_delay);
        const auto woken = co_await serve_offline(seen, until, config.server_url);
        if (!woken) {
            co_return;
        }
        if (*woken == Woken::config) {
            co_await pause(times_.settle);
            delay = times_.first_delay;
        }
    }
}

asio::awaitable<std::optional<Link::Woken>> Link::serve_offline(std::uint64_t seen_config, Instant deadline,
                                                                std::string_view server_url) {
    for (;;) {
        const Woken woken = co_await wait(seen_config, deadline);
        if (woken != Woken::command) {
            co_return woken;
        }
        auto command = commands_.try_recv();
        if (!command) {
            if (commands_.ended()) {
                co_return std::nullopt;
            }
            continue;
        }
        if (is_quit(*command)) {
            co_return std::nullopt;
        }
        offline(*shared_, *command, server_url);
    }
}

asio::awaitable<Outcome> Link::serve(const Config& config, std::uint64_t seen_config) {
    auto socket = co_await open(config, seen_config);
    if (!socket) {
        co_return std::move(socket.error());
    }
    Outcome outcome = co_await serve_open(**socket, config, seen_config);
    if (const auto* error = std::get_if<Outcome::Error>(&outcome.value);
        error && error->text == quit_reason) {
        outcome = {Outcome::Quit{}};
    }
    co_return outcome;
}

asio::awaitable<std::expected<std::unique_ptr<RelaySocket>, Outcome>> Link::open(const Config& config,
                                                                                 std::uint64_t seen_config) {
    const auto fail = [](std::string text) {
        return std::unexpected(Outcome{Outcome::Error{.text = std::move(text)}});
    };
    const auto url = tunnel_url(config.relay_url);
    if (!url) {
        co_return fail("Not a valid relay URL: " + config.relay_url);
    }
    const std::string authorization = "Bearer " + config.token;
    if (!sendable(authorization)) {
        co_return fail("The account token has characters that can't be sent");
    }
    RelaySocket::Headers headers{{"authorization", authorization}};
    if (sendable(user_agent_)) {
        headers.emplace_back("user-agent", user_agent_);
    }
    auto slot = std::make_shared<OpenSlot>();
    asio::cancellation_signal cancel;
    asio::co_spawn(co_await asio::this_coro::executor,
                   open_into(slot, *url, std::move(headers), times_.connect),
                   asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    bool reconfigured = false;
    for (;;) {
        const auto seen_done = slot->done.epoch();
        if (slot->result) {
            break;
        }
        if (!reconfigured && changed(seen_config)) {
            reconfigured = true;
            cancel.emit(asio::cancellation_type::terminal);
        }
        if (reconfigured) {
            co_await slot->done.wait(seen_done);
            continue;
        }
        const auto seen_command = commands_.queue->changed.epoch();
        {
            // Held back no more than the queue holds, so that a flood waits in the clients' sockets.
            while (commands_.held.size() < CommandQueue::max_commands) {
                auto command = commands_.queue->try_pop();
                if (!command) {
                    break;
                }
                if (pairing_command(*command)) {
                    offline(*shared_, *command, config.server_url);
                } else {
                    commands_.held.push_back(std::move(*command));
                }
            }
        }
        co_await (slot->done.wait(seen_done) || commands_.queue->changed.wait(seen_command) ||
                  config_.async_wait_change(seen_config, asio::use_awaitable));
    }
    auto result = std::move(*slot->result);
    if (reconfigured) {
        co_return std::unexpected(Outcome{Outcome::Reconfigured{}});
    }
    if (result) {
        co_return std::move(*result);
    }
    const OpenFailure& failure = result.error();
    if (failure.timed_out) {
        co_return fail("Timed out connecting to the relay");
    }
    if (failure.bad_address) {
        co_return fail("Not a valid relay URL: " + config.relay_url);
    }
    if (failure.status) {
        if (*failure.status == 421 && failure.relay_url) {
            if (auto moved = moved_address(*failure.relay_url)) {
                co_return std::unexpected(Outcome{Outcome::Moved{.relay_url = std::move(*moved)}});
            }
        }
        co_return fail(describe_status(*failure.status));
    }
    co_return fail(failure.text);
}

bool Link::on_message(Conn& conn, Inbox& inbox, const Incoming::Message& message) {
    if (!message.binary) {
        return true;
    }
    if (auto frame = proto::Frame::decode(message.bytes)) {
        conn.on_frame(*frame);
        return true;
    }
    fold_->line("undecodable", fmt::format("relay: undecodable frame ({} bytes)", message.bytes.size()));
    return ++inbox.bad_frames <= bad_frame_limit;
}

Instant Link::next_look(const Conn& conn, const Inbox& inbox) const {
    const auto clock = shared_->clock();
    Instant next = inbox.active + times_.silence;
    // Looked at again within a stall's time, so that a frame that has begun since is timed from its start.
    next = std::min(next, inbox.writing_one ? inbox.write_began + times_.stall : clock->now() + times_.stall);
    if (conn.retry_at()) {
        next = std::min(next, *conn.retry_at());
    }
    if (const auto due = fold_->next_due()) {
        next = std::min(next, *due);
    }
    return next;
}

Outcome Link::on_end(const Incoming& incoming) {
    if (const auto* closed = std::get_if<Incoming::Closed>(&incoming.value)) {
        return Outcome{Outcome::Error{.text = closed->reason.empty() ? std::string(closed_text)
                                                                     : shown(closed->reason)}};
    }
    return Outcome{Outcome::Error{.text = shown(std::get<Incoming::Failed>(incoming.value).text)}};
}

asio::awaitable<Outcome> Link::serve_open(RelaySocket& socket, const Config& config,
                                          std::uint64_t seen_config) {
    log("relay: connected to " + config.relay_url);
    status({relay::Status::Connected{}});
    const auto clock = shared_->clock();
    connected_at_ = clock->now();
    auto out = std::make_shared<Outbox>();
    auto inbox = std::make_shared<Inbox>();
    std::optional<Outcome> outcome;
    {
        Conn conn(config, shared_, Outlet::into(out), workers_, fold_);
        conn.send_pending_revokes();
        inbox->active = clock->now();
        inbox->deliver = [this, &conn, box = inbox.get()](const Incoming::Message& message) {
            const auto retry = conn.retry_at();
            if (!on_message(conn, *box, message)) {
                box->refused = true;
                box->messages.push({Incoming::Failed{.text = std::string(bad_frames_text)}});
                return;
            }
            if (conn.retry_at() != retry) {
                box->again.notify_all();
            }
        };
        // However the loop ends, nothing reaches the record once it is gone.
        struct Undeliver {
            Inbox& inbox;
            ~Undeliver() { inbox.deliver = nullptr; }
        } const undeliver{*inbox};
        const auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, reader(socket, inbox, out, clock), asio::detached);
        asio::co_spawn(executor, writer(socket, out, conn.streams(), inbox, clock), asio::detached);

        while (!outcome) {
            const auto seen_message = inbox->messages.changed.epoch();
            const auto seen_again = inbox->again.epoch();
            const auto seen_command = commands_.queue->changed.epoch();
            const Instant pass_end = inbox->active + times_.silence;
            fold_->flush();
            if (auto incoming = inbox->messages.try_pop()) {
                outcome = on_end(*incoming);
                break;
            }
            if (auto command = commands_.try_recv()) {
                if (is_quit(*command)) {
                    outcome = Outcome{Outcome::Quit{}};
                    break;
                }
                conn.on_command(*command);
            } else if (commands_.ended()) {
                outcome = Outcome{Outcome::Error{.text = "Varnel is quitting"}};
                break;
            } else if (changed(seen_config)) {
                outcome = Outcome{Outcome::Reconfigured{}};
                break;
            } else if (conn.retry_at() && clock->now() >= *conn.retry_at()) {
                conn.retry_busy_registrations();
            } else if (inbox->writing_one && clock->now() >= inbox->write_began + times_.stall) {
                outcome = Outcome{Outcome::Error{.text = std::string(stalled_text)}};
                break;
            } else if (clock->now() >= pass_end) {
                outcome = Outcome{Outcome::Error{.text = "The relay stopped responding"}};
                break;
            } else {
                const Instant deadline = next_look(conn, *inbox);
                auto woken =
                    co_await (inbox->messages.changed.wait(seen_message) || inbox->again.wait(seen_again) ||
                              commands_.queue->changed.wait(seen_command) ||
                              config_.async_wait_change(seen_config, asio::use_awaitable) ||
                              clock->wait_until(deadline));
                if (woken.index() == 4) {
                    continue; // a deadline: looked at on the next turn, within the same allowance
                }
            }
            inbox->active = clock->now();
        }
        out->close();
        if (std::holds_alternative<Outcome::Quit>(outcome->value)) {
            // The writer ends after the frame it is writing; then the close goes out alone.
            const Instant limit = clock->now() + times_.close;
            co_await (inbox->until(inbox->writing) || clock->wait_until(limit));
            if (!inbox->writing) {
                co_await socket.close(1000, std::string(quit_reason), times_.close);
            }
        }
        // Dropping the record cancels its streams; the workers' frames have nowhere to go any more.
    }
    socket.shut();
    co_await inbox->until(inbox->reading);
    co_await inbox->until(inbox->writing);
    co_return std::move(*outcome);
}

} // namespace

void offline(Shared& shared, const relay::Command& command, std::string_view server_url) {
    std::visit(varnel::Overloaded{
                   [&](const relay::Command::StartPairing&) { start_home_pairing(shared); },
                   [&](const relay::Command::CodesMatch& answer) {
                       static_cast<void>(shared.home_codes_match(answer.matches, server_url));
                   },
                   [&](const relay::Command::CancelPairing&) {
                       shared.cancel_home_pairing();
                       shared.set_pairing({P::Idle{}});
                   },
                   [&](const relay::Command::DismissPairing&) { dismiss(shared); },
                   [&](const relay::Command::Remove& remove) {
                       // A relay id stays queued, and is revoked once a connection opens.
                       static_cast<void>(shared.forget_device(remove.device_id));
                       shared.update([](relay::RelayState&) {});
                   },
                   [](const auto&) {}, // notifications go only through the relay; the rest is the agent's
               },
               command.value);
}

Tunnel::Tunnel(varnel::async::Watch<Config> config, std::shared_ptr<CommandQueue> commands,
               std::shared_ptr<Shared> shared, TunnelTimes times, std::optional<std::string> user_agent)
    : config_(std::move(config)), commands_(std::move(commands)), shared_(std::move(shared)), times_(times),
      user_agent_(user_agent ? std::move(*user_agent) : platform::build_info::client()) {}

Tunnel::~Tunnel() {
    stop();
}

void Tunnel::start() {
    if (!thread_.joinable()) {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "relay");
            run(config_, commands_, shared_, times_, user_agent_);
            finished_.store(true);
        });
    }
}

void Tunnel::stop() {
    if (thread_.joinable()) {
        commands_->push({relay::Command::Quit{}});
        join();
    }
}

void Tunnel::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void run(varnel::async::Watch<Config> config, std::shared_ptr<CommandQueue> commands,
         std::shared_ptr<Shared> shared, TunnelTimes times, std::optional<std::string> user_agent) {
    const std::shared_ptr<CommandQueue> mailbox = commands;
    asio::io_context runtime;
    asio::thread_pool blocking(blocking_threads);
    auto strand = asio::make_strand(runtime);
    auto busy = asio::make_work_guard(runtime);
    Link link(std::move(config), std::move(commands), shared, times,
              user_agent ? std::move(*user_agent) : platform::build_info::client(),
              Workers::on(runtime.get_executor(), blocking.get_executor()));
    asio::co_spawn(strand, link.supervise(), [&](std::exception_ptr failure) {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                link_log(*shared, std::string("relay: the link stopped: ") + e.what());
            }
        }
        runtime.stop();
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&runtime] {
            pthread_setname_np(pthread_self(), "relay-rt");
            runtime.run();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    blocking.stop();
    blocking.join();
    // A push from another thread (Quit's) may still be waking the link's strand: wait until it has let go
    // of the strand's executor before the io_context goes.
    (void)mailbox->changed.epoch();
}

} // namespace varnel_desktop::relay::tunnel
