/*
 * Opens the listening socket, accepts connections and keeps a bounded table of the open ones, so
 * that each can be ended from outside its own task. Listener::start binds the acceptor, builds the
 * shared state and spawns the accept loop, which hands each socket to start_connection; that
 * registers it through State::enter before spawning its task. The table, the per-client counts and
 * the stopped flag change under open_lock, while end() posts cancelling and closing to the
 * connection's strand. A finished task calls State::leave, which does nothing if the place was
 * already given up.
 */
#include "relay/lan/listener.hpp"

#include "common/process.hpp"
#include "platform/logs/agent_log.hpp"
#include "platform/network/relay_addresses.hpp"
#include "relay/lan/context.hpp"
#include "relay/lan/peer.hpp"
#include "serving/accept_connections.hpp"

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <exception>
#include <expected>
#include <fmt/format.h>
#include <vector>

namespace varnel_desktop::relay::lan {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The first step that fails leaves its error set and the later ones are skipped, so the caller
// gets the reason of that step.
[[nodiscard]] std::expected<tcp::acceptor, std::string> bind_listener(asio::any_io_executor executor,
                                                                      const Settings& settings) {
    tcp::acceptor acceptor(executor);
    boost::system::error_code error;
    const auto address = asio::ip::make_address(settings.address, error);
    if (error) {
        return std::unexpected(error.message());
    }
    // Port 0 makes the system pick a free port, which start reads back from the bound socket.
    const tcp::endpoint endpoint(address, settings.any_port ? 0 : settings.port);
    acceptor.open(endpoint.protocol(), error);
    // A child process that inherited the listening socket could hold the port after this process
    // ends. errno is read at once, before another call can change it.
    if (!error && !varnel::process::set_close_on_exec(acceptor.native_handle())) {
        error.assign(errno, boost::system::system_category());
    }
    if (!error) {
        // Lets the agent listen again at once after a restart; two listeners still cannot share the port.
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(tcp::acceptor::max_listen_connections, error);
    }
    if (error) {
        return std::unexpected(error.message());
    }
    return acceptor;
}

// Ends a connection from outside it: its stream stops, and on its strand its task is cancelled and its
// socket closed.
void end(const Open& entry) {
    // Cancelling the coroutine does not reach the pool thread that a stream blocks, so the stream
    // is stopped by its own signal.
    if (entry.stream) {
        entry.stream->stop();
    }
    asio::post(entry.channel->executor(), [channel = entry.channel, cancel = entry.cancel] {
        cancel->emit(asio::cancellation_type::terminal);
        channel->close();
    });
}

// Serves one connection and gives its place back however it ends.
asio::awaitable<void> run_connection(std::shared_ptr<Listener::State> state,
                                     std::shared_ptr<varnel_serving::Channel> channel, std::uint64_t serial,
                                     std::string peer) {
    // A destructor gives the place back after a return, an exception or a cancellation alike. Its
    // references stay valid because the coroutine's parameters outlive this local. The socket is
    // closed before the place becomes free.
    struct Leave {
        Listener::State& state;
        varnel_serving::Channel& channel;
        std::uint64_t serial;
        ~Leave() {
            channel.close();
            state.leave(serial);
        }
    } leave{*state, *channel, serial};
    co_await serve_connection(state, channel, serial, std::move(peer));
}

void start_connection(const std::shared_ptr<Listener::State>& state, tcp::socket socket) {
    auto channel = varnel_serving::Channel::open(std::move(socket));
    auto cancel = std::make_shared<asio::cancellation_signal>();
    std::string peer = peer_key(channel->peer());
    // The entry shares the channel and the signal with the task, which is how stop() and a later
    // newcomer can end it.
    auto entered = state->enter({.channel = channel, .cancel = cancel, .stream = nullptr, .peer = peer});
    if (!entered) {
        channel->close(); // without a word
        return;
    }
    if (entered->closed) {
        end(*entered->closed);
    }
    auto slot = cancel->slot();
    auto serving = run_connection(state, channel, entered->serial, std::move(peer));
    asio::co_spawn(channel->executor(), std::move(serving),
                   asio::bind_cancellation_slot(slot, [cancel, log = state->log](std::exception_ptr e) {
                       // The signal lives until the connection's task has completed.
                       if (!e) {
                           return;
                       }
                       try {
                           std::rethrow_exception(e);
                       } catch (const std::exception& what) {
                           log(fmt::format("lan: a connection stopped unexpectedly: {}", what.what()));
                       }
                   }));
}

// The listener gives places itself (State::enter: so many a client, and an idle one to a newcomer at the
// limit), so the accepting counts without a cap of its own.
asio::awaitable<void> accept_loop(std::shared_ptr<Listener::State> state, asio::io_context& io) {
    // The lambda may take state by reference: this coroutine's frame keeps it alive while the
    // accepting is awaited.
    co_await varnel_serving::accept_connections(
        state->accepting->acceptor, io.get_executor(), {},
        [&state](tcp::socket socket, varnel_serving::Place /*place*/) {
            start_connection(state, std::move(socket));
        });
}

} // namespace

std::optional<Listener::State::Entered> Listener::State::enter(Open entry) {
    const std::lock_guard lock(open_lock);
    if (stopped) {
        return std::nullopt;
    }
    const auto held = by_peer.find(entry.peer);
    // Checked before any place is taken away, so a client already at its limit cannot push out
    // somebody else's idle connection. With 7 held an eighth is let in; with 8 the next is
    // refused.
    if (held != by_peer.end() && held->second >= per_address_limit) {
        return std::nullopt;
    }
    std::optional<Open> closed;
    if (open.size() >= connection_limit) {
        // The map is ordered by serial, so the first idle entry is the oldest: if 3 is busy and 5
        // and 9 are idle, 5 goes.
        const auto idle = std::ranges::find_if(open, [](const auto& item) { return !item.second.busy; });
        if (idle == open.end()) {
            return std::nullopt;
        }
        // The entry is moved from here on, so its key is read from `closed`. forget_peer may erase
        // the element `held` points to, so `held` must not be used after this.
        closed = std::move(idle->second);
        forget_peer(closed->peer);
        open.erase(idle);
    }
    // Serials are not reused, so a late leave or set_busy from a connection that lost its place
    // cannot hit the newcomer's entry.
    const std::uint64_t serial = next_serial++;
    ++by_peer[entry.peer];
    open.emplace(serial, std::move(entry));
    return Entered{serial, std::move(closed)};
}

void Listener::State::leave(std::uint64_t serial) {
    const std::lock_guard lock(open_lock);
    const auto found = open.find(serial);
    if (found == open.end()) {
        return; // it gave its place up to a newer connection
    }
    // The count goes down first, because the key is a reference into the entry about to be erased.
    forget_peer(found->second.peer);
    open.erase(found);
}

Listener::State::Counts Listener::State::count() {
    const std::lock_guard lock(open_lock);
    return {.open = open.size(),
            .busy = static_cast<std::size_t>(
                std::ranges::count_if(open, [](const auto& item) { return item.second.busy; }))};
}

// A serial no longer in the table is ignored: its connection gave its place up and is being ended.
void Listener::State::set_busy(std::uint64_t serial, bool busy) {
    const std::lock_guard lock(open_lock);
    if (const auto found = open.find(serial); found != open.end()) {
        found->second.busy = busy;
    }
}

void Listener::State::forget_peer(const std::string& peer) {
    const auto held = by_peer.find(peer);
    // A count that reaches zero is erased, so the map holds just the clients with open connections
    // and does not grow with every client ever seen.
    if (held != by_peer.end() && --held->second == 0) {
        by_peer.erase(held);
    }
}

void Listener::State::set_stream(std::uint64_t serial, std::shared_ptr<relay::StopSignal> stop) {
    const std::lock_guard lock(open_lock);
    // stop() sets the flag and copies the entries under this same lock. A stream is therefore
    // either in that copy or finds the flag set here; none slips between.
    if (stop && stopped) {
        stop->stop();
    }
    if (const auto found = open.find(serial); found != open.end()) {
        found->second.stream = std::move(stop);
    }
}

std::unique_ptr<Listener> Listener::start(Runtime& runtime, std::shared_ptr<relay::Shared> shared,
                                          varnel::async::Watch<Config> config, Settings settings) {
    std::function<void(std::string_view)> log = settings.log;
    if (!log) {
        log = [](std::string_view line) { platform::logs::agent_log::line(line); };
    }
    // With any_port a port of 0 does not mean off.
    if (settings.port == 0 && !settings.any_port) {
        log("lan: off (VARNEL_LAN_PORT=0)");
        return nullptr;
    }
    // The acceptor gets its own strand, on which both the accept loop and the closing posted by
    // stop() run.
    auto acceptor = bind_listener(asio::make_strand(runtime.io()), settings);
    if (!acceptor) {
        log(fmt::format("lan: can't listen on :{}: {}", settings.port, acceptor.error()));
        return nullptr;
    }
    auto state = std::make_shared<State>(std::move(shared), std::move(config), settings.limits,
                                         runtime.blocking(), std::move(log));
    // Read from the socket, since settings.port is not the real one under any_port.
    state->port = acceptor->local_endpoint().port();
    state->accepting = std::make_shared<Accepting>(std::move(*acceptor));
    state->log(fmt::format("lan: listening on :{}", state->port));
    if (settings.on_listening) {
        settings.on_listening(state->port);
    } else {
        platform::network::relay_addresses::set_listening_port(state->port);
    }
    // The loop holds its own share of the state, which can therefore outlive the Listener.
    asio::co_spawn(state->accepting->acceptor.get_executor(), accept_loop(state, runtime.io()),
                   asio::detached);
    return std::make_unique<Listener>(std::move(state));
}

Listener::Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}

Listener::~Listener() {
    stop();
}

std::uint16_t Listener::port() const {
    return state_->port;
}

std::size_t Listener::open_connections() const {
    return state_->count().open;
}

std::size_t Listener::busy_connections() const {
    return state_->count().busy;
}

void Listener::stop() {
    std::vector<Open> open;
    {
        const std::lock_guard lock(state_->open_lock);
        if (state_->stopped) {
            return;
        }
        // Set before the acceptor closes, so a connection accepted in the meantime is refused by
        // enter. A second call returns above.
        state_->stopped = true;
        for (auto& [serial, entry] : state_->open) {
            // Copies are ended after the lock is released. The entries stay in the table until
            // their tasks call leave, so open_connections() may still be above zero when this
            // returns.
            open.push_back(entry);
        }
    }
    asio::post(state_->accepting->acceptor.get_executor(), [accepting = state_->accepting] {
        boost::system::error_code ignored;
        accepting->acceptor.close(ignored);
    });
    for (const Open& entry : open) {
        end(entry);
    }
}

} // namespace varnel_desktop::relay::lan
