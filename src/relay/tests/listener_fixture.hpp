#pragma once
// The home listener on loopback, on a runtime of its own, in front of the shared relay state with one paired
// device (the device simulator) and a scripted local server that proves it holds this test's token. Raw
// connections send what a real client never would.

#include "relay/lan/listener.hpp"
#include "relay/tests/forward_fixture.hpp"
#include "tests/support/device/home_routes.hpp"
#include "tests/support/http_client.hpp"

#include <chrono>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varnel_relay_test {

namespace lan = varnel_desktop::relay::lan;
using namespace std::chrono_literals;

// A connection that writes raw bytes and reads whatever comes back.
class RawConnection {
public:
    // `receive_buffer` makes the client's side of the connection hold only so many bytes it has not read;
    // `from` is the loopback address the listener sees it come from.
    explicit RawConnection(int port, std::optional<int> receive_buffer = std::nullopt,
                           const std::string& from = {})
        : fd_(varnel_test::connect_loopback(port, "127.0.0.1", receive_buffer, from)) {}
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool send(std::string_view bytes) const {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Everything the other side sends until it closes; `closed` says whether it did within the time.
    std::string until_closed(std::chrono::milliseconds limit = varnel_test::answer_patience) {
        return read_while([](const std::string&) { return true; }, limit);
    }
    // What arrives until it holds at least `size` bytes, the other side closes or the time runs out.
    std::string at_least(std::size_t size, std::chrono::milliseconds limit = varnel_test::answer_patience) {
        return read_while([size](const std::string& got) { return got.size() < size; }, limit);
    }
    bool closed() const { return closed_; }
    int fd() const { return fd_; }

private:
    template <typename More> std::string read_while(More more, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string got;
        while (more(got)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                break;
            }
            pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    int fd_;
    bool closed_ = false;
};

class ListenerFixture : public ForwardFixture {
protected:
    ~ListenerFixture() override {
        listener_.reset();
        runtime_.stop();
    }

    // Limits no loaded machine comes near, unless a test is about one of them.
    static lan::Limits patient() {
        lan::Limits limits;
        limits.read = 60s;
        limits.write = 30s;
        limits.linger = 2s;
        return limits;
    }

    void start(lan::Limits limits = patient()) {
        listener_ =
            lan::Listener::start(runtime_, shared_, config_,
                                 {.port = 0,
                                  .address = "127.0.0.1",
                                  .any_port = true,
                                  .limits = limits,
                                  .log =
                                      [this](std::string_view line) {
                                          const std::lock_guard lock(mutex_);
                                          logs_.emplace_back(line);
                                      },
                                  .on_listening = [this](std::uint16_t port) { recorded_port_ = port; }});
        ASSERT_TRUE(listener_);
        port_ = listener_->port();
    }

    varnel_test::HomeRoutes home() { return {device_, port_}; }

    varnel_desktop::relay::Runtime runtime_;
    varnel::async::Watch<varnel_desktop::relay::Config> config_{varnel_desktop::relay::Config{
        .relay_url = "https://relay.example", .token = "", .enabled = false, .server_url = server_.url()}};
    std::unique_ptr<lan::Listener> listener_;
    int port_ = 0;
    std::optional<std::uint16_t> recorded_port_;
};

} // namespace varnel_relay_test
