/*
 * Accepts home-network connections and ends them all when the listener stops. start() binds an
 * acceptor on a strand and spawns the accept loop; each accepted socket gets a strand of its own,
 * a place in the connection count, a serial in the map of open connections and a coroutine that
 * serves it. These coroutines share the state by pointer, so they can outlast the Listener. stop()
 * marks the state stopped and copies the map under the lock, then posts the closing to the strands
 * on which the sockets are used.
 */
#include "relay/lan_listener.hpp"

#include "common/process.hpp"
#include "platform/agent_log.hpp"
#include "platform/relay_addresses.hpp"
#include "relay/lan_context.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <exception>
#include <expected>
#include <fmt/format.h>
#include <vector>

namespace varnel_desktop::relay::lan {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A pause after an accept error, so that one that repeats at once (no descriptors left) does not spin.
constexpr std::chrono::milliseconds accept_pause{100};

// Each step runs only if the ones before it left no error, so the message returned is that of the
// first failure.
std::expected<tcp::acceptor, std::string> bind_listener(asio::any_io_executor executor,
                                                        const Settings& settings) {
    tcp::acceptor acceptor(executor);
    boost::system::error_code error;
    const auto address = asio::ip::make_address(settings.address, error);
    if (error) {
        return std::unexpected(error.message());
    }
    // Port 0 lets the system choose a free port; start() reads the chosen one back from the
    // acceptor.
    const tcp::endpoint endpoint(address, settings.any_port ? 0 : settings.port);
    acceptor.open(endpoint.protocol(), error);
    // Keeps a program the agent starts from inheriting the listening socket and holding the port
    // after the agent ends.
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

// Serves one connection and gives its place back however it ends.
asio::awaitable<void> run_connection(std::shared_ptr<Listener::State> state, std::shared_ptr<Wire> wire,
                                     std::uint64_t serial, tunnel::Gauge::Hold place) {
    // The destructor also runs when serving throws or is cancelled. Locals are destroyed in
    // reverse order, so the hold goes first, then the wire is closed and the entry erased.
    struct Leave {
        Listener::State& state;
        Wire& wire;
        std::uint64_t serial;
        ~Leave() {
            wire.close();
            state.leave(serial);
        }
    } leave{*state, *wire, serial};
    const tunnel::Gauge::Hold held = std::move(place);
    co_await serve_connection(state, wire, serial);
}

void start_connection(const std::shared_ptr<Listener::State>& state, tcp::socket socket) {
    // The place is taken before anything else is built, so a connection over the limit costs no
    // more than the accept and a close.
    auto place = state->connections.hold_below(connection_limit);
    if (!place) {
        boost::system::error_code ignored;
        socket.close(ignored); // without a word
        return;
    }
    boost::system::error_code error;
    // Sends small answers at once instead of waiting to fill a packet. It only affects speed, so a
    // failure is ignored.
    socket.set_option(tcp::no_delay(true), error);
    if (!varnel::process::set_close_on_exec(socket.native_handle())) {
        socket.close(error);
        return;
    }
    auto wire = std::make_shared<Wire>(std::move(socket));
    auto cancel = std::make_shared<asio::cancellation_signal>();
    // Registered before the task starts: stop() either finds the entry in the map or has already
    // made enter() refuse, so no connection slips past it.
    const auto serial = state->enter({.wire = wire, .cancel = cancel, .stream = nullptr});
    if (!serial) {
        wire->close();
        return;
    }
    wire->start();
    auto slot = cancel->slot();
    // Nothing runs yet, as an awaitable starts only when it is spawned; until then its frame holds
    // the state, the wire and the place.
    auto serving = run_connection(state, wire, *serial, std::move(*place));
    // Binding the slot to the completion handler lets an emit on the signal cancel whatever the
    // connection's coroutine is awaiting.
    asio::co_spawn(wire->executor(), std::move(serving),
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

asio::awaitable<void> accept_loop(std::shared_ptr<Listener::State> state, asio::io_context& io) {
    asio::steady_timer pause(state->accepting->acceptor.get_executor());
    for (;;) {
        // Each socket gets a new strand, so one connection's handlers never overlap while separate
        // connections can run in parallel.
        auto [error, socket] = co_await state->accepting->acceptor.async_accept(
            asio::any_io_executor(asio::make_strand(io)), use_tuple);
        // Checked before the error, because closing the acceptor ends the pending accept with one:
        // the loop must end then, not pause and retry. A socket accepted just before the close is
        // dropped here.
        if (!state->accepting->acceptor.is_open()) {
            co_return;
        }
        if (error) {
            pause.expires_after(accept_pause);
            co_await pause.async_wait(use_tuple);
            continue;
        }
        start_connection(state, std::move(socket));
    }
}

} // namespace

std::optional<std::uint64_t> Listener::State::enter(Open entry) {
    const std::lock_guard lock(open_lock);
    // Reads the flag under the lock that stop() sets it under, so a connection is either in the
    // copy stop() takes or refused here.
    if (stopped) {
        return std::nullopt;
    }
    const std::uint64_t serial = next_serial++;
    open.emplace(serial, std::move(entry));
    return serial;
}

void Listener::State::leave(std::uint64_t serial) {
    const std::lock_guard lock(open_lock);
    open.erase(serial);
}

void Listener::State::set_stream(std::uint64_t serial, std::shared_ptr<forward::StopSignal> stop) {
    const std::lock_guard lock(open_lock);
    // stop() may have copied the entry before this stream was set, and would then never reach it,
    // so a late stream is stopped here.
    if (stop && stopped) {
        stop->stop();
    }
    // A null pointer clears the stream, and a serial that has already left is ignored.
    if (const auto found = open.find(serial); found != open.end()) {
        found->second.stream = std::move(stop);
    }
}

std::unique_ptr<Listener> Listener::start(Runtime& runtime, std::shared_ptr<tunnel::Shared> shared,
                                          varnel::async::Watch<Config> config, Settings settings) {
    std::function<void(std::string_view)> log = settings.log;
    if (!log) {
        log = [](std::string_view line) { agent_log::line(line); };
    }
    // Port 0 alone means the listener is off; with any_port set it goes on and the port number is
    // not used.
    if (settings.port == 0 && !settings.any_port) {
        log("lan: off (VARNEL_LAN_PORT=0)");
        return nullptr;
    }
    auto acceptor = bind_listener(asio::make_strand(runtime.io()), settings);
    if (!acceptor) {
        log(fmt::format("lan: can't listen on :{}: {}", settings.port, acceptor.error()));
        return nullptr;
    }
    auto state = std::make_shared<State>(std::move(shared), std::move(config), settings.limits,
                                         runtime.blocking(), std::move(log));
    // Read before the acceptor is moved from on the next line; with any_port this is the only
    // place the real number comes from.
    state->port = acceptor->local_endpoint().port();
    state->accepting = std::make_shared<Accepting>(std::move(*acceptor));
    state->log(fmt::format("lan: listening on :{}", state->port));
    // A callback, when given, receives the port in place of set_listening_port().
    if (settings.on_listening) {
        settings.on_listening(state->port);
    } else {
        set_listening_port(state->port);
    }
    // The loop's frame holds its own pointer to the state, so it stays valid until the closed
    // acceptor ends the loop.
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
    return static_cast<std::size_t>(state_->connections.count());
}

void Listener::stop() {
    std::vector<Open> open;
    {
        const std::lock_guard lock(state_->open_lock);
        // Makes a second call do nothing, such as the destructor's after an explicit stop().
        if (state_->stopped) {
            return;
        }
        state_->stopped = true;
        // The copies keep each wire and signal alive even if its connection leaves meanwhile. The
        // work below then runs without the lock, which leave() and set_stream() also take.
        for (auto& [serial, entry] : state_->open) {
            open.push_back(entry);
        }
    }
    // Closed on the acceptor's strand, where the accept loop uses it. Nothing waits for the post,
    // so stop() may return before the port is free.
    asio::post(state_->accepting->acceptor.get_executor(), [accepting = state_->accepting] {
        boost::system::error_code ignored;
        accepting->acceptor.close(ignored);
    });
    for (Open& entry : open) {
        // The stream is stopped straight from this thread; the cancel signal and the wire belong
        // to the connection's strand, so they are posted there.
        if (entry.stream) {
            entry.stream->stop();
        }
        asio::post(entry.wire->executor(), [wire = entry.wire, cancel = entry.cancel] {
            cancel->emit(asio::cancellation_type::terminal);
            wire->close();
        });
    }
}

} // namespace varnel_desktop::relay::lan
