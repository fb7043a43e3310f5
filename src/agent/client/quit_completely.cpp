/*
 * Asks a running agent to quit over a fresh socket connection and treats the closing of that
 * connection as proof that it has gone. The quitting flag is raised first, then a start in
 * progress gets time to settle, and only then is the connection made. A failed step ends the
 * exchange with one message, both printed and returned.
 */
#include "agent/client/quit_completely.hpp"

#include "agent/control/connect.hpp"
#include "agent/control/paths.hpp"
#include "common/descriptor.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>

namespace varnel_desktop::agent::client {
namespace {

using Clock = std::chrono::steady_clock;

void wait_for_start_to_settle(const client::Flags& flags, const QuitTimings& timings) {
    const auto until = Clock::now() + timings.start_settle;
    // Reaching the limit isn't reported: the quit goes on and tries to connect even if the start
    // is still in progress.
    while (flags.starting.load(std::memory_order_acquire) && Clock::now() < until) {
        std::this_thread::sleep_for(timings.settle_poll);
    }
}

[[nodiscard]] std::optional<std::string> send_quit(int fd) {
    std::string_view line = "\"Quit\"\n";
    while (!line.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end
        // the app.
        const auto sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return fmt::format("couldn't ask the agent to quit: {}", std::strerror(sent < 0 ? errno : EPIPE));
        }
        line.remove_prefix(static_cast<std::size_t>(sent));
    }
    return std::nullopt;
}

// Reads and drops the agent's state lines until it closes the connection.
[[nodiscard]] std::optional<std::string> wait_for_close(int fd, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    std::array<char, 4096> ignored{};
    for (;;) {
        // The remaining time is worked out anew for each read, so an agent that keeps sending
        // state lines can't extend the wait. Leaving at zero also matters because a zero
        // SO_RCVTIMEO means no time-out at all; 1,500,000 µs left becomes 1 s and 500,000 µs.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
        if (left.count() <= 0) {
            return "the agent didn't quit in time";
        }
        timeval time_out{.tv_sec = static_cast<time_t>(left.count() / 1'000'000),
                         .tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000)};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &time_out, sizeof(time_out));
        const auto got = ::recv(fd, ignored.data(), ignored.size(), 0);
        if (got > 0 || (got < 0 && errno == EINTR)) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return "the agent didn't quit in time";
        }
        return std::nullopt; // the end of the input, or a reset by the exiting agent: it has gone
    }
}

} // namespace

std::optional<std::string> quit_agent(client::Flags& flags,
                                      const std::optional<std::filesystem::path>& socket,
                                      const QuitTimings& timings) {
    // Must come before the wait, or a new start could begin just after it.
    flags.quitting.store(true, std::memory_order_release);
    wait_for_start_to_settle(flags, timings);
    if (!socket) {
        return std::nullopt;
    }
    const auto connection = agent::control::connect_to_agent(*socket);
    if (!connection) {
        return std::nullopt; // no agent runs: nothing to stop
    }
    auto message = send_quit(connection->get());
    if (!message) {
        message = wait_for_close(connection->get(), timings.close_wait);
    }
    if (message) {
        std::fprintf(stderr, "quit: %s\n", message->c_str());
    }
    return message;
}

std::optional<std::string> quit_agent() {
    return quit_agent(client::flags(), agent::control::socket_path());
}

} // namespace varnel_desktop::agent::client
