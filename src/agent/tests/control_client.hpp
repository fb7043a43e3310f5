#pragma once
// A small client of `agent.sock` for the tests: connects, writes raw bytes, reads whole lines. Reads wait at
// most `limit` (generous: they guard against a hang, they never time what is tested).

#include "relay/relay_state.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace agent_test {

class ControlClient {
public:
    // Not connected when nothing listens at `path`.
    explicit ControlClient(const std::filesystem::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~ControlClient() { ::close(fd_); }
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    bool connected() const { return connected_; }

    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // The next line without its line feed; none when the agent closed the connection or nothing came in time.
    std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                std::string out = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return out;
            }
            if (!fill(until)) {
                return std::nullopt;
            }
        }
    }

    // Whether the agent closed the connection (after any lines still to read) within the limit.
    bool closed_by_agent(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        pending_.clear();
        while (fill(until)) {
            pending_.clear();
        }
        return eof_;
    }

private:
    // Reads what has come; false at the end of the input or of the time.
    bool fill(std::chrono::steady_clock::time_point until) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd one{.fd = fd_, .events = POLLIN, .revents = 0};
        if (::poll(&one, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[65536];
        const auto got = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            eof_ = true;
            return false;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    std::string pending_;
};

// Reads state lines until one satisfies `wanted`; none when the agent closed or nothing came in time.
template <typename Wanted>
std::optional<varnel_desktop::relay::RelayState> state_where(ControlClient& client, Wanted wanted) {
    while (auto line = client.line()) {
        auto state = varnel_desktop::relay::read_state(*line);
        if (state && wanted(*state)) {
            return *state;
        }
    }
    return std::nullopt;
}

} // namespace agent_test
