// The real `varnel-desktop --agent` under a control client that writes commands far faster than the relay
// link takes them: the agent stops reading that client while the link's queue is full, so its memory stays
// flat, every command is still carried out in order, and the agent goes on answering. Once with a link that
// keeps up as well as it can, once with a link stuck connecting to a relay that never answers.

#include "control_client.hpp"
#include "prefs/prefs.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_process.hpp"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using agent_test::ControlClient;
namespace relay = varnel_desktop::relay;
using varnel_test::eventually;
using varnel_test::ServerProcess;
using namespace std::chrono_literals;

// A field of /proc/{pid}/status in KiB ("VmHWM", "VmRSS"); 0 when it can't be read.
long status_kib(pid_t pid, std::string_view field) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return 0;
}

// On a memory folder when there is one: each removal rewrites `relay.json`, and the flood should be bound
// by how fast the link works, not by how fast a disk flushes.
std::optional<std::string> memory_folder() {
    std::error_code ec;
    return std::filesystem::is_directory("/dev/shm", ec) ? std::optional<std::string>("/dev/shm")
                                                         : std::nullopt;
}

// A relay that takes the TCP connection and the WebSocket handshake's request, and never answers it: the link
// stays connecting, holding back what it can't carry out without the relay, until it gives up on the attempt.
// Later attempts wait unanswered in the kernel's queue of connections; once closed, they are refused at once.
class UnansweringRelay {
public:
    UnansweringRelay() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        auto* const any = reinterpret_cast<sockaddr*>(&address);
        if (::bind(listener_, any, size) == 0 && ::listen(listener_, 64) == 0 &&
            ::getsockname(listener_, any, &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~UnansweringRelay() { close(); }
    UnansweringRelay(const UnansweringRelay&) = delete;
    UnansweringRelay& operator=(const UnansweringRelay&) = delete;

    // 0 when the socket couldn't be set up.
    int port() const { return port_; }
    std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }

    // Takes the next connection and reads its request to its end; false when none came within the limit
    // (which only guards against a hang).
    bool take_handshake(std::chrono::milliseconds limit = 60s) {
        if (!readable(listener_, limit)) {
            return false;
        }
        taken_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos && readable(taken_, limit)) {
            std::array<char, 4096> buffer{};
            const auto got = ::recv(taken_, buffer.data(), buffer.size(), 0);
            if (got <= 0) {
                return false;
            }
            request.append(buffer.data(), static_cast<std::size_t>(got));
        }
        return request.starts_with("GET /v1/tunnel") && request.find("\r\n\r\n") != std::string::npos;
    }

    // Closes the connection taken: the attempt fails at once.
    void hang_up() {
        if (taken_ >= 0) {
            ::close(taken_);
            taken_ = -1;
        }
    }
    void close() {
        for (int* fd : {&taken_, &listener_}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }

private:
    static bool readable(int fd, std::chrono::milliseconds limit) {
        pollfd one{.fd = fd, .events = POLLIN, .revents = 0};
        return fd >= 0 && ::poll(&one, 1, static_cast<int>(limit.count())) == 1;
    }

    int listener_;
    int taken_ = -1;
    int port_ = 0;
};

// A control client writing its lines from a thread of its own, as fast as the agent takes them, until all are
// written or it is stopped; stopping closes its connection.
class Flooder {
public:
    Flooder(const std::filesystem::path& path, std::string text)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)), text_(std::move(text)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // A write that can't go on returns now and then, so that a stop is seen.
        const timeval look_again{.tv_sec = 0, .tv_usec = 100'000};
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &look_again, sizeof(look_again)) == 0;
        if (connected_) {
            thread_ = std::thread([this] { write_all(); });
        }
    }
    ~Flooder() { stop(); }
    Flooder(const Flooder&) = delete;
    Flooder& operator=(const Flooder&) = delete;

    bool connected() const { return connected_; }
    std::size_t sent() const { return sent_; }
    bool done() const { return sent_ == text_.size(); }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    void write_all() {
        while (!stopping_ && !done()) {
            const std::string_view rest = std::string_view(text_).substr(sent_);
            const auto wrote = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (wrote > 0) {
                sent_ += static_cast<std::size_t>(wrote);
            } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            }
        }
    }

    int fd_;
    const std::string text_;
    bool connected_ = false;
    std::atomic<std::size_t> sent_ = 0;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

class AgentCommandFlood : public ::testing::Test {
protected:
    std::unique_ptr<ServerProcess> start() const {
        return std::make_unique<ServerProcess>(
            varnel_test::built::desktop_bin,
            ServerProcess::Env{{"HOME", home_.path().string()},
                               {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                               {"XDG_STATE_HOME", (home_.path() / "state").string()},
                               {"VARNEL_LAN_PORT", "0"},
                               {"VARNEL_URL", "http://127.0.0.1:9"},
                               // Freed memory is given back at once, so that the peak is what is held.
                               {"ASAN_OPTIONS", "quarantine_size_mb=0"}},
            std::vector<std::string>{"--agent"});
    }
    std::filesystem::path folder() const { return home_.path() / "config" / "Varnel"; }

    // The relay turned on, at `url`, as the desktop app saves it.
    void turn_relay_on(const std::string& url) const {
        varnel_desktop::prefs::Prefs settings;
        settings.relay_enabled = true;
        settings.relay_url = url;
        settings.relay_token = "vrnm_account-token";
        std::filesystem::create_directories(folder());
        settings.save_to(folder() / "preferences.json");
    }

    // The relay ids waiting to be revoked, in their order, from `relay.json`.
    std::vector<std::string> pending_revokes() const {
        const auto text = varnel_test::read_file(folder() / "relay.json");
        const auto top = nlohmann::json::parse(text, nullptr, false);
        if (!top.is_object() || !top.contains("pendingRevokes")) {
            return {};
        }
        return top["pendingRevokes"].get<std::vector<std::string>>();
    }

    varnel_test::ScopedEnv tmpdir_{"TMPDIR", memory_folder()};
    varnel_test::TempDir home_;
};

TEST_F(AgentCommandFlood, AClientFasterThanTheRelayLinkIsHeldBackAndEveryCommandIsCarriedOutInOrder) {
    const auto agent = start();
    ASSERT_TRUE(agent->wait_for_error("agent: listening on")) << agent->err();
    ControlClient flooder(folder() / "agent.sock");
    ASSERT_TRUE(flooder.connected());
    ASSERT_TRUE(flooder.line());
    const long start_kib = status_kib(agent->pid(), "VmHWM");

    // Cancellations of a pairing that isn't there, cheap to read and each one a change of the state for the
    // link to publish; every thousandth line instead removes a device that isn't paired by a relay id, which
    // stays in `relay.json`'s revocations in the order the commands were carried out.
    constexpr int commands = 300'000;
    constexpr int every = 1000;
    std::vector<std::string> marked;
    std::string text;
    for (int i = 0; i < commands; ++i) {
        if (i % every == 0) {
            marked.push_back(fmt::format("order-{:06}", i));
            text += fmt::format("{{\"Remove\":\"{}\"}}\n", marked.back());
        } else {
            text += "\"CancelPairing\"\n";
        }
    }
    std::atomic<bool> written = false;
    std::thread writer([&] { written = flooder.write(text); });

    // While the client writes, the agent holds what it has read and no more.
    long peak_kib = start_kib;
    const bool all_done = eventually(
        [&] {
            peak_kib = std::max(peak_kib, status_kib(agent->pid(), "VmHWM"));
            return pending_revokes().size() == marked.size();
        },
        300s);
    writer.join();
    peak_kib = std::max(peak_kib, status_kib(agent->pid(), "VmHWM"));
    std::cout << fmt::format("agent VmHWM: {} KiB at the start, {} KiB after {} commands ({} KiB of lines)\n",
                             start_kib, peak_kib, commands, text.size() / 1024);

    ASSERT_TRUE(written);
    ASSERT_TRUE(all_done) << agent->err();
    EXPECT_EQ(pending_revokes(), marked);
    EXPECT_LT(peak_kib - start_kib, 20 * 1024) << "the agent holds the flood instead of leaving it unread";

    // Nothing is stuck: another client is served at once, and the flooder's own next command is carried out.
    ControlClient other(folder() / "agent.sock");
    ASSERT_TRUE(other.connected());
    EXPECT_TRUE(other.line());
    ASSERT_TRUE(flooder.write("{\"Remove\":\"order-last\"}\n"));
    EXPECT_TRUE(eventually([&] { return pending_revokes().size() == marked.size() + 1; })) << agent->err();
    ASSERT_TRUE(other.write("\"Quit\"\n"));
    EXPECT_EQ(agent->wait_exit(), 0) << agent->err();
}

TEST_F(AgentCommandFlood, WhileTheRelayLinkIsStuckConnectingAFloodOfRemovalsStaysInTheClientsSocket) {
    UnansweringRelay unanswering;
    ASSERT_NE(unanswering.port(), 0);
    turn_relay_on(unanswering.url());
    const auto agent = start();
    ASSERT_TRUE(agent->wait_for_error("agent: listening on")) << agent->err();
    // Measured once the link waits for the answer to its second attempt: the first has set up all that
    // opening a connection needs the first time.
    ASSERT_TRUE(unanswering.take_handshake()) << agent->err();
    unanswering.hang_up();
    ASSERT_TRUE(unanswering.take_handshake()) << agent->err();
    ControlClient app(folder() / "agent.sock");
    ASSERT_TRUE(app.connected());
    ASSERT_TRUE(state_where(app, [](const relay::RelayState& state) {
        return state.status == relay::Status{relay::Status::Connecting{}};
    })) << agent->err();
    const long start_kib = status_kib(agent->pid(), "VmHWM");
    const std::size_t log_at_start = agent->err().size();

    // A removal waits for the relay while the link connects: each one is held, none is carried out.
    constexpr int commands = 600'000;
    const std::string flooded = "dev-flood";
    std::string text;
    for (int i = 0; i < commands; ++i) {
        text += fmt::format("{{\"Remove\":\"{}\"}}\n", flooded);
    }
    Flooder flooder(folder() / "agent.sock", text);
    ASSERT_TRUE(flooder.connected());

    // Another client is served meanwhile.
    ASSERT_TRUE(eventually([&] { return flooder.sent() >= 64 * 1024 || flooder.done(); })) << agent->err();
    ControlClient other(folder() / "agent.sock");
    ASSERT_TRUE(other.connected());
    EXPECT_TRUE(other.line()) << "a second client gets the state during the flood";

    // Until the link gives up on the attempt (after its 15 s) the agent holds what it has read and no more.
    const auto gave_up = [&] {
        return agent->err().find("relay: Timed out connecting to the relay", log_at_start) !=
               std::string::npos;
    };
    const bool waited = eventually([&] { return flooder.done() || gave_up(); }, 120s);
    const std::size_t taken = flooder.sent();
    const long peak_kib = status_kib(agent->pid(), "VmHWM");
    std::cout << fmt::format("agent VmHWM: {} KiB at the start, {} KiB after {} removals while the link was "
                             "connecting ({} KiB of lines, {} KiB of them written to the socket)\n",
                             start_kib, peak_kib, commands, text.size() / 1024, taken / 1024);
    ASSERT_TRUE(waited) << agent->err();
    EXPECT_LT(taken, text.size()) << "the agent went on reading a client it couldn't serve";
    EXPECT_LT(peak_kib - start_kib, 10 * 1024) << "the agent holds the flood instead of leaving it unread";

    // The flood ends and the relay refuses from now on: the link carries out what it took, in order, then the
    // next command; nothing is stuck.
    flooder.stop();
    unanswering.close();
    ASSERT_TRUE(other.write("{\"Remove\":\"order-last\"}\n"));
    const std::vector<std::string> revokes{flooded, "order-last"};
    EXPECT_TRUE(eventually([&] { return pending_revokes() == revokes; }, 120s)) << agent->err();
    ASSERT_TRUE(other.write("\"Quit\"\n"));
    EXPECT_EQ(agent->wait_exit(), 0) << agent->err();
}

} // namespace
