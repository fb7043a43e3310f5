/*
 * Stands in for an agent on a Unix socket: it sends its state line to each app that connects and
 * records the lines the app sends back. One thread owns the listener and the connections and waits
 * on them with poll. The test's calls only change shared state under the mutex and, when the
 * thread has to act, wake it through an eventfd. The thread ends when an app sends "Quit" or the
 * destructor asks it to, and on its way out it closes everything and removes the socket file.
 */
#include "tests/support/fake_agent_socket.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace varnel_test {

namespace {

// What was received but has no newline yet waits in pending, since one recv may end in the middle
// of a line.
struct Connection {
    int fd = -1;
    std::string pending;
};

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return; // the app went away; its next connection gets the state again
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

} // namespace

// Shared by the test's object and the thread, which holds its own pointer to it. The mutex guards
// the fields that both sides use while the thread runs; the list of open connections is local to
// run() and needs no lock.
struct FakeAgentSocket::State {
    std::filesystem::path path;
    int listener = -1;
    int wake = -1;
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::string state_line;
    // Set by `publish`, taken by the thread, which writes the line to every connection.
    bool published = false;
    bool stopping = false;
    std::vector<std::string> lines;
    int connections = 0;

    void run();
    // Takes the complete lines out of what arrived; true when one of them was "Quit".
    bool take_lines(Connection& connection);
};

bool FakeAgentSocket::State::take_lines(Connection& connection) {
    bool quit = false;
    // Stores each line without its newline and leaves the rest: "a\nb" records "a" and keeps "b"
    // until more arrives.
    for (auto end = connection.pending.find('\n'); end != std::string::npos;
         end = connection.pending.find('\n')) {
        std::string line = connection.pending.substr(0, end);
        connection.pending.erase(0, end + 1);
        // Stays true once set, so lines that follow the quit in the same data are still recorded.
        quit = quit || line == "\"Quit\"";
        const std::scoped_lock lock(mutex);
        lines.push_back(std::move(line));
        changed.notify_all();
    }
    return quit;
}

void FakeAgentSocket::State::run() {
    std::vector<Connection> open;
    bool quit = false;
    while (!quit) {
        // The positions matter below: 0 is the listener, 1 the wake-up, and from 2 on the entries
        // follow the order of open.
        std::vector<pollfd> watched{{.fd = listener, .events = POLLIN, .revents = 0},
                                    {.fd = wake, .events = POLLIN, .revents = 0}};
        for (const auto& connection : open) {
            watched.push_back({.fd = connection.fd, .events = POLLIN, .revents = 0});
        }
        // A failed poll, for example one interrupted by a signal, leaves no usable revents, so the
        // round starts over.
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            continue;
        }
        std::string line;
        bool write_all = false;
        {
            const std::scoped_lock lock(mutex);
            if (stopping) {
                break;
            }
            // Copied under the lock, so the sends below, which may block, run without holding it.
            line = state_line;
            write_all = std::exchange(published, false);
        }
        if ((watched[1].revents & POLLIN) != 0) {
            eventfd_t count = 0;
            (void)::eventfd_read(wake, &count);
        }
        if (write_all) {
            for (const auto& connection : open) {
                send_all(connection.fd, line);
            }
        }
        for (std::size_t i = 2; i < watched.size(); ++i) {
            // Any event counts, not just POLLIN: a hang-up or an error also has to reach recv,
            // which then reports the end.
            if (watched[i].revents == 0) {
                continue;
            }
            Connection& connection = open[i - 2];
            char buffer[4096];
            const ssize_t got = ::recv(connection.fd, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                ::close(connection.fd);
                // Only marked here. Erasing at once would shift open and break the i - 2 match
                // with watched.
                connection.fd = -1;
                continue;
            }
            connection.pending.append(buffer, static_cast<std::size_t>(got));
            // take_lines stands first so that it runs even when an earlier connection has already
            // asked to quit.
            quit = take_lines(connection) || quit;
        }
        std::erase_if(open, [](const Connection& c) { return c.fd < 0; });
        if ((watched[0].revents & POLLIN) != 0) {
            // Accepted after the loop over the connections, because a new entry in open has no
            // counterpart in this round's watched.
            if (const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) {
                // As the agent does: the whole state at once on every connection.
                send_all(fd, line);
                open.push_back({fd, {}});
                const std::scoped_lock lock(mutex);
                ++connections;
                changed.notify_all();
            }
        }
    }
    // The agent's exit: every connection closed, then the socket.
    for (const auto& connection : open) {
        ::close(connection.fd);
    }
    ::close(listener);
    // Tells the destructor that the socket is already closed and its file removed.
    listener = -1;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

FakeAgentSocket::FakeAgentSocket(const std::filesystem::path& path, std::string state_line)
    : state_(std::make_shared<State>()) {
    state_->path = path;
    state_->state_line = std::move(state_line);
    state_->wake = ::eventfd(0, EFD_CLOEXEC);
    state_->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds, so the zeroed last byte still ends the
    // path.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(state_->listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(state_->listener, 16) != 0) {
        ::close(state_->listener);
        // With no listener and no thread the object stays usable, and listening() reports the
        // failure.
        state_->listener = -1;
        return;
    }
    state_->thread = std::thread([state = state_] { state->run(); });
}

FakeAgentSocket::~FakeAgentSocket() {
    // After a "Quit" the thread has finished but is still joinable, and join then returns at once.
    if (state_->thread.joinable()) {
        {
            const std::scoped_lock lock(state_->mutex);
            state_->stopping = true;
        }
        (void)::eventfd_write(state_->wake, 1);
        state_->thread.join();
    }
    if (state_->listener >= 0) {
        ::close(state_->listener);
        std::error_code ignored;
        std::filesystem::remove(state_->path, ignored);
    }
    ::close(state_->wake);
}

bool FakeAgentSocket::listening() const {
    // A thread is started only when both bind and listen worked.
    return state_->thread.joinable();
}

void FakeAgentSocket::publish(std::string state_line) {
    {
        const std::scoped_lock lock(state_->mutex);
        // Line and flag change together under the lock. Two calls before the thread looks send
        // only the second line, which is enough because each line is the whole state.
        state_->state_line = std::move(state_line);
        state_->published = true;
    }
    (void)::eventfd_write(state_->wake, 1);
}

std::vector<std::string> FakeAgentSocket::lines() const {
    const std::scoped_lock lock(state_->mutex);
    return state_->lines;
}

bool FakeAgentSocket::wait_for_line(const std::string& line, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    // Searches all the lines recorded so far, so one that came before the call counts as well; the
    // match is exact and without the newline.
    return state_->changed.wait_for(
        lock, limit, [&] { return std::ranges::find(state_->lines, line) != state_->lines.end(); });
}

int FakeAgentSocket::connections() const {
    const std::scoped_lock lock(state_->mutex);
    // Counts the connections accepted since the start, not those open now, so a reconnect raises
    // it from 1 to 2.
    return state_->connections;
}

} // namespace varnel_test
