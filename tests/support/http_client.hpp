#pragma once
// A small blocking HTTP/1.1 client for tests, on loopback only. One object is one connection: requests on it
// are kept alive, and raw bytes can be written to it to send what a real client never would.

#include "tests/support/response_reader.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel_test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Opens a TCP connection to a loopback address ("127.0.0.1", "::1"); throws when it cannot. A small
// `receive_buffer` (bytes) makes the kernel hold little for a reader that stops reading. A `source` address
// of the same family ("127.0.0.2") is the one the other side sees the connection come from: a second client
// on the network.
int connect_loopback(int port, const std::string& address, std::optional<int> receive_buffer = std::nullopt,
                     const std::string& source = {});

class HttpClient {
public:
    // Connects to 127.0.0.1 (or another loopback address, such as "::1") and the port, from `source` when
    // one is given (connect_loopback); throws when it cannot.
    explicit HttpClient(int port, const std::string& address = "127.0.0.1", const std::string& source = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one request and reads its answer, waiting at most `limit` for it. A `Host` header naming the
    // server is added unless `headers` has one, and `Content-Length` whenever there is a body or the method
    // is POST, PUT or PATCH.
    std::optional<HttpResponse> request(const std::string& method, const std::string& target,
                                        const Headers& headers = {}, const std::string& body = {},
                                        std::chrono::milliseconds limit = answer_patience);

    // Writes bytes as they are; false when the connection refused them.
    bool send_raw(std::string_view bytes);
    // Reads one answer, after any interim ones; none when the connection ended or the time ran out first.
    // The answer to a HEAD request has no body, whatever its headers say.
    std::optional<HttpResponse> read_response(bool to_head = false,
                                              std::chrono::milliseconds limit = answer_patience);
    // Reads the next head, which should be an interim answer (100 Continue); its status, none when the
    // connection ended or the time ran out first.
    std::optional<int> read_interim(std::chrono::milliseconds limit = answer_patience);
    // Waits until the server closes the connection; false when it is still open at the end of the time.
    bool wait_closed(std::chrono::milliseconds limit = answer_patience);

    int port() const { return port_; }

private:
    int fd_;
    int port_;
    ResponseReader reader_;
};

// A fresh connection for one request.
std::optional<HttpResponse> http_request(int port, const std::string& method, const std::string& target,
                                         const Headers& headers = {}, const std::string& body = {},
                                         std::chrono::milliseconds limit = answer_patience);

} // namespace varnel_test
