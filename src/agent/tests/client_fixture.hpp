#pragma once
// What the agent client's tests share: the states it handed over, a stand-in agent on a socket of the test's
// own, and waits on what was observed (each with a generous limit that only guards against a hang).

#include "agent/client/client.hpp"
#include "tests/support/eventually.hpp"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace agent_test {

using varnel_test::eventually;

namespace relay = varnel_desktop::relay;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The states the client handed over, in order.
class States {
public:
    varnel_desktop::agent::client::OnState callback() {
        return [this](relay::RelayState state) {
            const std::lock_guard lock(mutex_);
            states_.push_back(std::move(state));
            changed_.notify_all();
        };
    }

    // The first state from index `from` on that satisfies `wanted`; none after the limit.
    template <class Wanted>
    std::optional<relay::RelayState> wait_for(Wanted wanted, std::size_t from = 0,
                                              std::chrono::milliseconds limit = 60s) {
        std::unique_lock lock(mutex_);
        std::optional<relay::RelayState> found;
        changed_.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < states_.size(); ++i) {
                if (wanted(states_[i])) {
                    found = states_[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::vector<relay::RelayState> all() const {
        const std::lock_guard lock(mutex_);
        return states_;
    }
    std::size_t size() const { return all().size(); }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<relay::RelayState> states_;
};

inline std::optional<std::string> error_of(const relay::RelayState& state) {
    if (const auto* error = std::get_if<relay::Status::Error>(&state.status.value)) {
        return error->message;
    }
    return std::nullopt;
}

// A stand-in for the agent: it listens on a socket path, takes one connection at a time, writes what it is
// told and reads the lines the client writes.
class StandInAgent {
public:
    explicit StandInAgent(const std::filesystem::path& path) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        bound_ = ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                 ::listen(listener_, 8) == 0;
    }
    ~StandInAgent() {
        hang_up();
        ::close(listener_);
    }
    StandInAgent(const StandInAgent&) = delete;
    StandInAgent& operator=(const StandInAgent&) = delete;

    bool bound() const { return bound_; }

    // Waits for the client's next connection.
    bool accept(std::chrono::milliseconds limit = 60s) {
        hang_up();
        if (!readable(listener_, limit)) {
            return false;
        }
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        pending_.clear();
        return connection_ >= 0;
    }

    bool write(std::string_view bytes) const {
        return ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    // The client's next line, without its line feed; none when it closed or nothing came in time.
    std::optional<std::string> line(std::chrono::milliseconds limit = 60s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                std::string out = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return out;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readable(connection_, left)) {
                return std::nullopt;
            }
            char buffer[4096];
            const auto got = ::recv(connection_, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                return std::nullopt;
            }
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    void hang_up() {
        if (connection_ >= 0) {
            ::close(connection_);
            connection_ = -1;
        }
    }

private:
    static bool readable(int fd, std::chrono::milliseconds limit) {
        pollfd one{.fd = fd, .events = POLLIN, .revents = 0};
        return ::poll(&one, 1, static_cast<int>(limit.count())) > 0;
    }

    int listener_ = -1;
    int connection_ = -1;
    bool bound_ = false;
    std::string pending_;
};

} // namespace agent_test
