#include "agent/control/control_server.hpp"

#include "common/text.hpp"
#include "records/control_lines.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fcntl.h>
#include <memory>
#include <variant>

namespace varnel_desktop::agent::control {
namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// Sends the state now, then again after each change; a client slower than the changes gets the latest.
asio::awaitable<void> send_states(LocalSocket& socket, varnel::async::Watch<relay::RelayState> state) {
    for (;;) {
        const auto [line, version] = [&] {
            const auto now = state.snapshot();
            return std::pair(relay::write_line(now.value), now.version);
        }();
        const auto [error, written] = co_await asio::async_write(socket, asio::buffer(line), as_result);
        if (error) {
            co_return;
        }
        const auto [waited] = co_await state.async_wait_change(version, as_result);
        if (waited) {
            co_return;
        }
    }
}

// A line ready to be acted on: a command, a bad command (logged, then the next line), or the end of the
// connection (bytes that aren't UTF-8).
struct Ended {};
struct Skipped {};
using Taken = std::variant<relay::Command, Ended, Skipped>;

Taken take_line(std::string_view line, const Routes& routes) {
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    if (!varnel::text::is_valid_utf8(line)) {
        return Ended{};
    }
    auto command = relay::read_command(line);
    if (!command) {
        routes.log("agent: bad command: " + command.error().text);
        return Skipped{};
    }
    return std::move(*command);
}

// Lines are taken in their order. A command for the relay link waits while the link's queue is full, and
// reading waits with it: the client's further lines stay in the socket until the link has caught up.
asio::awaitable<void> read_commands(LocalSocket& socket, const Routes& routes) {
    records::ControlLines lines;
    std::array<char, 16 * 1024> buffer{};
    for (;;) {
        const auto [error, got] = co_await socket.async_read_some(asio::buffer(buffer), as_result);
        if (error) {
            co_return;
        }
        lines.feed(std::string_view(buffer.data(), got));
        while (auto line = lines.next()) {
            if (!*line) {
                routes.log("agent: bad command: " + line->error().text);
                continue;
            }
            const Taken taken = take_line(**line, routes);
            if (std::holds_alternative<Ended>(taken)) {
                co_return;
            }
            if (const auto* command = std::get_if<relay::Command>(&taken)) {
                if (goes_to_relay(*command)) {
                    co_await routes.relay->room();
                }
                route(*command, routes, (*line)->size());
            }
        }
    }
}

// Counts a client for as long as it is served.
class ClientSlot {
public:
    explicit ClientSlot(std::shared_ptr<std::size_t> count) : count_(std::move(count)) { ++*count_; }
    ~ClientSlot() { --*count_; }
    ClientSlot(const ClientSlot&) = delete;
    ClientSlot& operator=(const ClientSlot&) = delete;

private:
    std::shared_ptr<std::size_t> count_;
};

void close_on_exec(int fd) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

} // namespace

asio::awaitable<void> serve_client(LocalSocket socket, varnel::async::Watch<relay::RelayState> state,
                                   Routes routes) {
    // Whichever side ends first ends the other.
    co_await (read_commands(socket, routes) || send_states(socket, state));
    boost::system::error_code ignored;
    socket.shutdown(LocalSocket::shutdown_both, ignored);
    socket.close(ignored);
}

asio::awaitable<void> accept_clients(LocalAcceptor acceptor, varnel::async::Watch<relay::RelayState> state,
                                     Routes routes, std::size_t limit) {
    close_on_exec(acceptor.native_handle());
    const auto served = std::make_shared<std::size_t>(0);
    while (acceptor.is_open()) {
        auto [error, socket] = co_await acceptor.async_accept(as_result);
        if (error) {
            if (error == asio::error::operation_aborted) {
                co_return;
            }
            continue;
        }
        close_on_exec(socket.native_handle());
        if (!peer_is_user(socket)) {
            routes.log("agent: refused a control connection from another user");
            continue;
        }
        if (*served >= limit) {
            routes.log("agent: refused a control connection: too many clients");
            continue;
        }
        asio::co_spawn(
            acceptor.get_executor(),
            [](LocalSocket client, varnel::async::Watch<relay::RelayState> watch, Routes routes,
               std::shared_ptr<std::size_t> count) -> asio::awaitable<void> {
                const ClientSlot slot(std::move(count));
                co_await serve_client(std::move(client), std::move(watch), std::move(routes));
            }(std::move(socket), state, routes, served),
            asio::detached);
    }
}

} // namespace varnel_desktop::agent::control
