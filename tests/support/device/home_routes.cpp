/*
 * Takes a simulated device through a server's HTTP routes on a loopback port. Pairing runs hello,
 * reveal and result in that order: hello keeps the pairing secret that the later two send, and
 * result gives the device its id. After that, forward exchanges one sealed request for one sealed
 * answer, and stream reads a series of sealed records from one response. The device holds the
 * keys, so both need a finished pairing.
 */
#include "tests/support/device/home_routes.hpp"

#include "tests/support/http_client.hpp"

#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

namespace varnel_test {
namespace {

// The code goes in as it is: "123456" and "hello" give "/v1/pair/123456/hello".
std::string pair_path(const std::string& code, std::string_view step) {
    return "/v1/pair/" + code + "/" + std::string(step);
}

// Status 0 is no HTTP status, so callers can compare the status without first asking whether an
// answer came.
HttpResponse or_nothing(std::optional<HttpResponse> response) {
    return response.value_or(HttpResponse{.status = 0, .headers = {}, .body = "no answer"});
}

std::string as_text(const proto::Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::string refusal(const HttpResponse& response) {
    return std::to_string(response.status) + " " + response.body;
}

// A loopback connection closed when it goes.
class Connection {
public:
    Connection(int port, const std::string& from)
        : fd_(connect_loopback(port, "127.0.0.1", std::nullopt, from)) {}
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// send may take only part of the bytes: if it takes 6 of 10, the loop goes on with the other 4.
// MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would end the
// test program.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::optional<HttpResponse> HomeRoutes::call(const std::string& method, const std::string& target,
                                             const Headers& headers, const std::string& body,
                                             std::chrono::milliseconds limit) {
    HttpClient client(port_, "127.0.0.1", from_);
    return client.request(method, target, headers, body, limit);
}

HttpResponse HomeRoutes::hello(const std::string& code) {
    auto response = or_nothing(call("POST", pair_path(code, "hello"), {}, device_.hello()));
    if (response.status == 200) {
        // With exceptions turned off, text that is not JSON gives a discarded value, which fails
        // is_object below.
        const auto reply = nlohmann::json::parse(response.body, nullptr, false);
        if (reply.is_object() && reply.contains("pairingSecret") && reply["pairingSecret"].is_string()) {
            secret_ = reply["pairingSecret"].get<std::string>();
        }
        // The outcome is dropped here because the caller gets the HTTP response. Whether the
        // device accepted the reply shows in its keys.
        static_cast<void>(device_.take_hello_reply(response.body));
    }
    return response;
}

HttpResponse HomeRoutes::reveal(const std::string& code, std::optional<std::string> secret) {
    Headers headers;
    // A secret passed in wins over the stored one, so a caller can send a different one. With
    // neither, the header is left out.
    if (auto sent = secret ? secret : secret_) {
        headers.emplace_back("x-pairing-secret", *sent);
    }
    return or_nothing(call("POST", pair_path(code, "reveal"), headers, device_.reveal()));
}

HttpResponse HomeRoutes::result(const std::string& code, std::optional<std::string> secret,
                                std::chrono::milliseconds limit) {
    Headers headers;
    if (auto sent = secret ? secret : secret_) {
        headers.emplace_back("x-pairing-secret", *sent);
    }
    auto response = or_nothing(call("GET", pair_path(code, "result"), headers, {}, limit));
    if (response.status == 200) {
        // A 200 whose body does not open clears any earlier pair_result_.
        pair_result_ = device_.open_pair_result(response.body);
    }
    return response;
}

// The header names the same device id that is bound into the sealed request. Any status but 200
// becomes an error such as "403 denied".
std::expected<DeviceSim::Answer, std::string> HomeRoutes::forward(const DeviceSim::Request& request) {
    const auto sealed = device_.seal_request(request);
    const auto response = or_nothing(
        call("POST", "/v1/forward", {{"x-varnel-device", device_.device_id()}}, as_text(sealed.envelope)));
    if (response.status != 200) {
        return std::unexpected(refusal(response));
    }
    auto opened = device_.open_response(sealed.id, bytes(response.body));
    if (!opened) {
        return std::unexpected(std::string("the answer does not open on the device"));
    }
    return std::move(*opened);
}

std::expected<std::vector<DeviceSim::Answer>, std::string>
HomeRoutes::stream(const DeviceSim::Request& request, const Enough& enough, std::chrono::milliseconds limit) {
    const auto sealed = device_.seal_request(request);
    const std::string envelope = as_text(sealed.envelope);
    // Uses a bare connection so that the pieces of the body can be handled as they arrive.
    const Connection connection(port_, from_);
    const std::string head =
        "POST /v1/stream HTTP/1.1\r\nhost: mac\r\nx-varnel-device: " + device_.device_id() +
        "\r\ncontent-length: " + std::to_string(envelope.size()) + "\r\n\r\n";
    if (!send_all(connection.fd(), head + envelope)) {
        return std::unexpected(std::string("the request could not be sent"));
    }
    ResponseReader reader(connection.fd());
    // One deadline covers the head and all pieces together, so limit bounds the whole call and not
    // each wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto answer_head = reader.head(deadline);
    if (!answer_head) {
        return std::unexpected(std::string("no answer"));
    }
    if (answer_head->status != 200) {
        HttpResponse refused = *answer_head;
        refused.body = reader.rest(deadline).value_or("");
        return std::unexpected(refusal(refused));
    }
    // Records are length-prefixed: the body is cut into them whatever its chunks.
    std::vector<DeviceSim::Answer> records;
    std::string pending;
    // enough is asked before each piece, first with no records, and not after each record. A piece
    // that holds three records adds all three, so more may come back than were asked for.
    while (!enough(records)) {
        const auto piece = reader.piece(deadline);
        // When no further piece comes, the records read so far are returned as a success, so
        // callers must check how many they got.
        if (!piece) {
            break;
        }
        pending += *piece;
        while (pending.size() >= 4) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(pending.data());
            // The prefix is big-endian and counts only the bytes after it: 00 00 01 02 means 258,
            // so the whole record takes 262 bytes.
            const std::size_t length = (std::size_t{p[0]} << 24U) | (std::size_t{p[1]} << 16U) |
                                       (std::size_t{p[2]} << 8U) | std::size_t{p[3]};
            // An incomplete record stays in pending until the next piece completes it.
            if (pending.size() < 4 + length) {
                break;
            }
            auto opened =
                device_.open_stream_record(sealed.id, records.size(), bytes(pending.substr(0, 4 + length)));
            if (!opened) {
                return std::unexpected("record " + std::to_string(records.size()) + " does not open");
            }
            records.push_back(std::move(*opened));
            pending.erase(0, 4 + length);
        }
    }
    return records;
}

} // namespace varnel_test
