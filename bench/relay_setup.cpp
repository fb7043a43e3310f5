/*
 * Gives a benchmark two routes for a paired watch's requests: over HTTP to the home listener, or
 * as frames through a relay double and the real tunnel. PairedHome comes first, because pairing
 * writes the device records into its Shared, and RelayedHome hands that same Shared to its tunnel,
 * so a watch paired once is known on both routes. ClientWatch keeps a reference to its PairedHome,
 * which must outlive it. Setup failures throw, while a lost connection or a refused request comes
 * back as an empty or error result.
 */
#include "relay_setup.hpp"

#include "relay/pairing/session.hpp"
#include "relay/replay_cache.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace varnel_bench {
namespace {

namespace relay = varnel_desktop::relay;

void pair(relay::Shared& shared, varnel_test::DeviceSim& device, const std::string& device_id) {
    // Paired as the relay would pair it: the check codes agree, the session hands out the device record.
    relay::pairing::Session session("BENCH", std::numeric_limits<std::uint64_t>::max());
    // The order is fixed: the device can reveal only after taking the reply to its hello, and the
    // session has a device record to give only after the reveal. The first step that fails skips
    // the rest.
    const auto reply = session.on_hello(varnel_test::bytes(device.hello()));
    if (!reply || !device.take_hello_reply(*reply) ||
        !session.on_reveal(varnel_test::bytes(device.reveal()))) {
        throw std::runtime_error("the bench watch could not pair");
    }
    auto paired = session.device(device_id, "2026-12-17T06:00:00.000Z");
    if (!paired ||
        !shared.with_store([&](relay::store::Store& s) { return s.add(std::move(*paired)).has_value(); })) {
        throw std::runtime_error("the bench watch could not be stored");
    }
    // Set only once the store holds the record; RelayedHome::exchange later reads this id to
    // address its frame.
    device.set_device_id(device_id);
}

} // namespace

Connection::Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    // Without this, a small segment could wait for the acknowledgement of an earlier one, and that
    // delay would show up in the measured latency.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Connection::~Connection() {
    ::close(fd_);
}

std::optional<Connection::Answer> Connection::exchange(const std::string& request) {
    for (std::size_t sent = 0; sent < request.size();) {
        // The kernel may take only part of the request, so the loop continues from what was sent.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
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
    // Header names may come in any case. Lowering a copy keeps every offset the same, so a
    // position found in it also holds in head.
    std::string lower = head;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const auto length_at = lower.find("content-length:");
    if (length_at == std::string::npos) {
        return std::nullopt; // both answers are framed by their length
    }
    const std::size_t length = std::stoul(head.substr(length_at + 15));
    // The 4 is the blank line's CRLFCRLF. With head_end 60 and length 12, this reads until 76
    // bytes are there, takes the body from 64 and erases 76; anything beyond stays in pending_ for
    // the next call.
    while (pending_.size() < head_end + 4 + length) {
        if (!fill()) {
            return std::nullopt;
        }
    }
    // The status follows the nine characters of "HTTP/1.1 ".
    Answer answer{std::atoi(head.c_str() + 9), pending_.substr(head_end + 4, length)};
    pending_.erase(0, head_end + 4 + length);
    return answer;
}

PairedHome::PairedHome(const std::filesystem::path& dir, const std::string& server_url) {
    auto devices = relay::store::Store::load_from(dir / "relay.json", [](std::string_view) {});
    shared_ =
        std::make_shared<relay::Shared>(std::move(devices), [](const relay::RelayState&) { return true; });
    varnel::async::Watch<relay::Config> config(
        relay::Config{.relay_url = "", .token = "", .enabled = false, .server_url = server_url});
    // Port 0 lets the system choose a free port, which listener_port() then reports.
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
    // The listener was started on runtime_, so it stops while that still runs.
    listener_->stop();
    runtime_.stop();
}

std::unique_ptr<varnel_test::DeviceSim> PairedHome::pair_watch() {
    // The atomic increment gives concurrent callers different numbers, and so different device
    // ids.
    const int number = ++watches_;
    auto watch = std::make_unique<varnel_test::DeviceSim>("Bench Watch " + std::to_string(number));
    pair(*shared_, *watch, "dev-bench-" + std::to_string(number));
    return watch;
}

ClientWatch::ClientWatch(PairedHome& home, std::size_t requests) : home_(home) {
    const std::size_t limit = relay::per_device_limit;
    // Rounds up, with at least one watch: if the limit were 100, 250 requests would pair 3 watches
    // and 0 requests would pair 1.
    for (std::size_t paired = 0; paired < std::max<std::size_t>(1, (requests + limit - 1) / limit);
         ++paired) {
        watches_.push_back(home_.pair_watch());
    }
}

// The returned reference lasts until the call that retires its watch, since pop_front destroys it.
const varnel_test::DeviceSim& ClientWatch::next() {
    if (sent_ == relay::per_device_limit) {
        watches_.pop_front();
        if (watches_.empty()) {
            watches_.push_back(home_.pair_watch()); // more requests than foreseen
        }
        sent_ = 0;
    }
    ++sent_;
    return *watches_.front();
}

RelayedHome::RelayedHome(const PairedHome& home, const std::string& server_url)
    : commands_(std::make_shared<relay::tunnel::CommandQueue>()) {
    varnel::async::Watch<relay::Config> config(relay::Config{
        .relay_url = relay_.url(), .token = "vrnm_bench", .enabled = true, .server_url = server_url});
    link_ = std::make_unique<relay::tunnel::Tunnel>(config, commands_, home.shared());
    link_->start();
    if (!relay_.wait_for_handshakes(1)) {
        throw std::runtime_error("the tunnel did not reach the relay double");
    }
    pings_ = std::jthread([this](const std::stop_token& stop) {
        std::mutex mutex;
        std::condition_variable_any stopped;
        std::unique_lock lock(mutex);
        // The wait returns the predicate's value: false after 15 seconds, which sends a ping, and
        // true as soon as a stop is requested, which ends the loop without waiting out the
        // interval.
        while (!stopped.wait_for(lock, stop, std::chrono::seconds(15),
                                 [&stop] { return stop.stop_requested(); })) {
            relay_.ping();
        }
    });
}

RelayedHome::~RelayedHome() {
    // Assigning an empty jthread requests the stop and joins, so no ping is sent once the tunnel
    // is stopping.
    pings_ = {};
    link_->stop();
}

std::expected<varnel_relay_proto::Bytes, std::string>
RelayedHome::exchange(const varnel_test::DeviceSim& watch, std::span<const std::uint8_t> envelope) {
    namespace proto = varnel_relay_proto;
    const std::uint64_t rid = next_rid_++;
    // Counted before sending, or a fast answer could be counted as already seen and missed.
    const std::size_t seen = relay_.received_count(); // the answer comes after every frame already here
    relay_.send({.header = {proto::Header::Req{.rid = rid, .device_id = watch.device_id()}},
                 .body = proto::Bytes(envelope.begin(), envelope.end())});
    const auto answer = relay_.wait_for(
        [rid](const proto::Frame& frame) {
            // Exchanges may overlap, so the answer is picked by rid. An err also carries its error
            // text, so only its rid is compared.
            return frame.header.kind == proto::Header::Kind(proto::Header::Res{.rid = rid}) ||
                   (varnel_test::is<proto::Header::Err>(frame) &&
                    std::get<proto::Header::Err>(frame.header.kind).rid == rid);
        },
        seen);
    if (!answer) {
        return std::unexpected("no answer through the tunnel");
    }
    if (const auto* refused = std::get_if<proto::Header::Err>(&answer->header.kind)) {
        return std::unexpected("the tunnel answered " + refused->error);
    }
    return answer->body;
}

} // namespace varnel_bench
