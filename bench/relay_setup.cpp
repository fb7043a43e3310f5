#include "relay_setup.hpp"

#include "relay/pairing.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace varnel_bench {
namespace {

namespace relay = varnel_desktop::relay;

} // namespace

std::string random_token() {
    std::random_device device;
    std::string token;
    for (int i = 0; i < 64; ++i) {
        token += "0123456789abcdef"[device() % 16];
    }
    return token;
}

Server::Server(const std::filesystem::path& dir, const std::string& token) : log_(dir / "server.log") {
    const std::vector<std::string> env{"VARNEL_PORT=0",
                                       "VARNEL_DATA_DIR=" + (dir / "data").string(),
                                       "VARNEL_TOKEN=" + token,
                                       "VARNEL_DESTINATION=echo",
                                       "VARNEL_STT_BIN=" VARNEL_STT_BIN,
                                       "VARNEL_LOG=warn,server=info",
                                       "HOME=" + dir.string(),
                                       "PATH=/usr/bin:/bin"};
    pid_ = ::fork();
    if (pid_ == 0) {
        const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> envp;
        for (const auto& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        char program[] = VARNEL_DESKTOP_BIN;
        char server[] = "--server";
        char* argv[] = {program, server, nullptr};
        ::execve(program, argv, envp.data());
        ::_exit(127);
    }
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
}

Server::~Server() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

int Server::port() const {
    const std::string marker = "varnel-server on http://127.0.0.1:";
    for (int tries = 0; tries < 600; ++tries) {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        const std::string log = text.str();
        if (const auto at = log.find(marker); at != std::string::npos) {
            return std::atoi(log.c_str() + at + marker.size());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the server did not start; its log is in " + log_.string());
}

Connection::Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Connection::~Connection() {
    ::close(fd_);
}

std::optional<Connection::Answer> Connection::exchange(const std::string& request) {
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return std::nullopt;
        }
        sent += static_cast<std::size_t>(n);
    }
    auto fill = [this] {
        char buffer[16384];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t head_end = 0;
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) {
            return std::nullopt;
        }
    }
    const std::string head = pending_.substr(0, head_end);
    std::string lower = head;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const auto length_at = lower.find("content-length:");
    if (length_at == std::string::npos) {
        return std::nullopt; // both answers are framed by their length
    }
    const std::size_t length = std::stoul(head.substr(length_at + 15));
    while (pending_.size() < head_end + 4 + length) {
        if (!fill()) {
            return std::nullopt;
        }
    }
    Answer answer{std::atoi(head.c_str() + 9), pending_.substr(head_end + 4, length)};
    pending_.erase(0, head_end + 4 + length);
    return answer;
}

PairedHome::PairedHome(const std::filesystem::path& dir, const std::string& server_url) {
    auto devices = relay::store::Store::load_from(dir / "relay.json", [](std::string_view) {});
    shared_ = std::make_shared<relay::tunnel::Shared>(std::move(devices),
                                                      [](const relay::RelayState&) { return true; });
    // Paired as the relay would pair it: the check codes agree, the session hands out the device record.
    relay::pairing::Session session("BENCH", std::numeric_limits<std::uint64_t>::max());
    const auto reply = session.on_hello(varnel_test::bytes(device_.hello()));
    if (!reply || !device_.take_hello_reply(*reply) ||
        !session.on_reveal(varnel_test::bytes(device_.reveal()))) {
        throw std::runtime_error("the bench watch could not pair");
    }
    auto paired = session.device("dev-bench", "2026-12-17T06:00:00.000Z");
    if (!paired ||
        !shared_->with_store([&](relay::store::Store& s) { return s.add(std::move(*paired)).has_value(); })) {
        throw std::runtime_error("the bench watch could not be stored");
    }
    device_.set_device_id("dev-bench");
    varnel::async::Watch<relay::Config> config(
        relay::Config{.relay_url = "", .token = "", .enabled = false, .server_url = server_url});
    listener_ = relay::lan::Listener::start(runtime_, shared_, config,
                                            {.port = 0,
                                             .address = "127.0.0.1",
                                             .any_port = true,
                                             .limits = {},
                                             .log = [](std::string_view) {},
                                             .on_listening = [](std::uint16_t) {}});
    if (!listener_) {
        throw std::runtime_error("the home listener did not start");
    }
}

PairedHome::~PairedHome() {
    listener_->stop();
    runtime_.stop();
}

} // namespace varnel_bench
