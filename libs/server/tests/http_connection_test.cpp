// The connections of the HTTP server, in process on a loopback port with short time-outs: head and body
// time-outs, the body's minimum rate, the time-out of every kind of write, the connection cap, head limits,
// malformed heads, body framing, streamed answers, keep-alive.
#include "server/http/api/api_error.hpp"
#include "server/http/api/extract.hpp"
#include "server/http/router.hpp"
#include "server/http/server.hpp"
#include "server/listener.hpp"
#include "server/runtime.hpp"
#include "tests/support/full_send_queue.hpp"
#include "tests/support/http_client.hpp"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cerrno>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace varnel_server::http;
using namespace varnel_server::http::api;
using varnel_test::HttpClient;

namespace {

// What the handlers saw of the bodies they read, and of the streams they answered with.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> failures;
    std::atomic<int> pieces_asked{0};
    // The server's end of the connection whose send queue a stream fills before it ends; set by the test.
    std::atomic<int> server_end{-1};

    void add(const ApiError& error) {
        std::lock_guard lock(mutex);
        failures.push_back(error.text());
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return failures;
    }
};

// Pieces of 64 KiB, as many as `count` says (none: without end), under a declared length of `declared`
// pieces (none: no length).
class Pieces final : public BodyStream {
public:
    static constexpr std::size_t piece_bytes = 65536;

    Pieces(std::optional<int> declared, std::optional<int> count) : declared_(declared), count_(count) {}

    std::optional<std::uint64_t> length() const override {
        if (!declared_) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(*declared_) * piece_bytes;
    }
    asio::awaitable<std::optional<BodyPiece>> next() override {
        if (count_ && given_ == *count_) {
            co_return std::nullopt;
        }
        ++given_;
        co_return std::string(piece_bytes, static_cast<char>('a' + given_ % 26));
    }

private:
    std::optional<int> declared_;
    std::optional<int> count_;
    int given_ = 0;
};

// One piece, then the end; before it ends, the connection's send queue is filled, so that the last chunk is
// the write left waiting.
class OnePieceThenFull final : public BodyStream {
public:
    explicit OnePieceThenFull(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}

    asio::awaitable<std::optional<BodyPiece>> next() override {
        if (++seen_->pieces_asked == 1) {
            co_return std::string("x");
        }
        if (!varnel_test::fill_send_queue(seen_->server_end)) {
            throw std::runtime_error("the send queue could not be filled");
        }
        co_return std::nullopt;
    }

private:
    std::shared_ptr<Seen> seen_;
};

Handler test_routes(std::shared_ptr<Seen> seen) {
    auto routes = std::make_shared<Router>([](Request&) -> asio::awaitable<Response> {
        co_return to_response(ApiError::not_found("not found"));
    });
    routes->add("GET", "/hello",
                [](Request&) -> asio::awaitable<Response> { co_return Response::json(200, "\"hi\""); });
    routes->add("POST", "/hello",
                [](Request&) -> asio::awaitable<Response> { co_return Response::json(200, "\"hi\""); });
    routes->add("GET", "/health",
                [](Request&) -> asio::awaitable<Response> { co_return Response::json(200, "\"ok\""); });
    // Far more than the kernel holds for a client that reads nothing, whole or as an endless stream.
    routes->add("GET", "/big", [](Request&) -> asio::awaitable<Response> {
        co_return Response::json(200, std::string(64 * 1024 * 1024, 'b'));
    });
    routes->add("GET", "/endless", [](Request&) -> asio::awaitable<Response> {
        Response response;
        response.stream = std::make_shared<Pieces>(std::nullopt, std::nullopt);
        co_return response;
    });
    // A stream of known length, whole or ending short of it.
    routes->add("GET", "/sized", [](Request&) -> asio::awaitable<Response> {
        Response response;
        response.stream = std::make_shared<Pieces>(3, 3);
        co_return response;
    });
    routes->add("GET", "/short", [](Request&) -> asio::awaitable<Response> {
        Response response;
        response.stream = std::make_shared<Pieces>(3, 2);
        co_return response;
    });
    routes->add("GET", "/one-piece", [seen](Request&) -> asio::awaitable<Response> {
        Response response;
        response.stream = std::make_shared<OnePieceThenFull>(seen);
        co_return response;
    });
    routes->add("GET", "/panic", [](Request&) -> asio::awaitable<Response> {
        throw std::runtime_error("a broken invariant");
        co_return Response{};
    });
    routes->add("POST", "/json", [seen](Request& request) -> asio::awaitable<Response> {
        auto body = co_await json_body_text(request);
        if (!body) {
            seen->add(body.error());
            co_return to_response(body.error());
        }
        co_return Response::json(200, std::to_string(body->size()));
    });
    routes->add("POST", "/pcm", [seen](Request& request) -> asio::awaitable<Response> {
        auto pcm = co_await Pcm::from(request);
        if (!pcm) {
            seen->add(pcm.error());
            co_return to_response(pcm.error());
        }
        co_return Response::json(200, std::to_string(pcm->bytes.size()));
    });
    return [routes](Request& request) { return (*routes)(request); };
}

class Served {
public:
    explicit Served(varnel_server::ServerLimits limits) : runtime_(2), seen_(std::make_shared<Seen>()) {
        auto listener = varnel_server::bind(runtime_.io(), "127.0.0.1", 0);
        if (!listener) {
            throw std::runtime_error(listener.error().text);
        }
        port_ = listener->local_endpoint().port();
        asio::co_spawn(runtime_.io(), serve_with(std::move(*listener), limits, test_routes(seen_)),
                       asio::detached);
    }
    int port() const { return port_; }
    Seen& seen() { return *seen_; }

private:
    varnel_server::Runtime runtime_;
    std::shared_ptr<Seen> seen_;
    int port_ = 0;
};

varnel_server::ServerLimits short_limits() {
    varnel_server::ServerLimits limits;
    limits.head_timeout = 400ms;
    limits.body_timeout = 300ms;
    return limits;
}

std::string post_head(const std::string& target, std::size_t length,
                      const std::string& type = "application/json") {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

} // namespace

TEST(Connections, ABodyThatStopsComingInIsAnswered408) {
    Served server(short_limits());
    for (const std::string target : {"/json", "/pcm"}) {
        // Counted from before the bytes go: the server's wait for the rest cannot begin earlier.
        const auto started = std::chrono::steady_clock::now();
        HttpClient client(server.port());
        ASSERT_TRUE(client.send_raw(post_head(target, 10) + "{\"a\""));
        const auto response = client.read_response(false, 5s);
        ASSERT_TRUE(response) << target;
        EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
        EXPECT_EQ(response->status, 408);
        EXPECT_EQ(response->body, R"({"error":"the request body stopped coming in"})");
        EXPECT_TRUE(client.wait_closed());
    }
}

TEST(Connections, TheBodyTimeOutIsAPauseNotATotal) {
    auto limits = short_limits();
    limits.body_timeout = 1s;
    Served server(limits);
    HttpClient client(server.port());
    constexpr std::size_t length = 64;
    ASSERT_TRUE(client.send_raw(post_head("/pcm", length)));
    // A byte every 100 ms, far within the time-out, until more than the time-out has passed in all.
    const auto started = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    while (std::chrono::steady_clock::now() - started < limits.body_timeout * 3 / 2) {
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(client.send_raw("x"));
        ASSERT_LT(++sent, length);
    }
    ASSERT_TRUE(client.send_raw(std::string(length - sent, 'x')));
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, std::to_string(length));
}

TEST(Connections, SilentAndHalfHeadsAreClosedAfterTheHeadTimeOutWithoutHoldingUpOthers) {
    Served server(short_limits());
    const auto started = std::chrono::steady_clock::now(); // no connection's time-out can begin earlier
    HttpClient silent(server.port());
    HttpClient half(server.port());
    ASSERT_TRUE(half.send_raw("GET /hello HTTP/1.1\r\nHost: 127.0"));
    // While those two hang, others are served.
    const auto answered = varnel_test::http_request(server.port(), "GET", "/hello");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_TRUE(silent.wait_closed());
    EXPECT_TRUE(half.wait_closed());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST(Connections, AKeptAliveConnectionIsClosedWhenIdleForTheHeadTimeOut) {
    auto limits = short_limits();
    limits.head_timeout = 2s;
    Served server(limits);
    HttpClient client(server.port());
    const auto first = client.request("GET", "/hello");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    std::this_thread::sleep_for(200ms); // idle, but far within the time-out
    const auto second = client.request("GET", "/hello");
    ASSERT_TRUE(second) << "closed while idle for less than the head time-out";
    EXPECT_EQ(second->status, 200);
    const auto idle_from = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.wait_closed());
    EXPECT_GE(std::chrono::steady_clock::now() - idle_from, limits.head_timeout / 2);
}

TEST(Connections, MalformedAndOversizedHeadsAreRefusedAndClosed) {
    Served server(short_limits());
    const std::string long_value(17000, 'a');
    const std::vector<std::pair<std::string, int>> cases{
        {"GARBAGE\r\n\r\n", 400},
        {"GET /hello HTTP/9.9\r\n\r\n", 400},
        {"GET /hello HTTP/1.1\r\nno colon here\r\n\r\n", 400},
        {"GET /hello HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"POST /json HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400},
        {"POST /json HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
        {"POST /json HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
        {"POST /json HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 400},
        {"POST /json HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", 400},
        // A coding before the chunked one would have to be undone first, and this server undoes none.
        {"POST /json HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {"POST /json HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
         501},
        // HTTP/1.1 names its host, once.
        {"GET /hello HTTP/1.1\r\n\r\n", 400},
        {"GET /hello HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"GET /hello HTTP/1.1\r\nX-Long: " + long_value + "\r\n\r\n", 431},
    };
    for (const auto& [head, status] : cases) {
        HttpClient client(server.port());
        ASSERT_TRUE(client.send_raw(head));
        const auto response = client.read_response();
        ASSERT_TRUE(response) << head.substr(0, 60);
        EXPECT_EQ(response->status, status) << head.substr(0, 60);
        EXPECT_TRUE(client.wait_closed()) << head.substr(0, 60);
    }
    // A head just inside the limit is served.
    HttpClient client(server.port());
    const auto response = client.request("GET", "/hello", {{"X-Long", std::string(16000, 'a')}});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

TEST(Connections, BodiesOverTheLimitAreRefusedAsSoonAsThatIsKnown) {
    Served server(short_limits());
    {
        // The declared length is enough: nothing of the body is sent.
        HttpClient client(server.port());
        ASSERT_TRUE(client.send_raw(post_head("/json", json_body_limit + 1, "text/plain")));
        const auto response = client.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 413);
        EXPECT_EQ(response->body, R"({"error":"body too large"})");
        EXPECT_TRUE(client.wait_closed());
    }
    {
        HttpClient client(server.port());
        std::string chunked = "POST /pcm HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
        const std::string piece(100000, 'x');
        for (int i = 0; i < 6; ++i) {
            chunked += "186a0\r\n" + piece + "\r\n";
        }
        chunked += "0\r\n\r\n";
        client.send_raw(chunked);
        const auto response = client.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 413);
    }
    {
        HttpClient client(server.port());
        const auto response = client.request("POST", "/json", {{"Content-Type", "application/json"}},
                                             std::string(json_body_limit, ' '));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, std::to_string(json_body_limit));
    }
}

TEST(Connections, ABodyCutShortOrBadlyFramedReadsAsCutShort) {
    Served server(short_limits());
    {
        HttpClient client(server.port());
        ASSERT_TRUE(client.send_raw(post_head("/json", 100) + "{\"a\":"));
    } // closed mid-body
    {
        HttpClient client(server.port());
        ASSERT_TRUE(
            client.send_raw("POST /pcm HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"));
        const auto response = client.read_response();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 400);
        EXPECT_EQ(response->body, R"({"error":"the request body was cut short"})");
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.seen().get().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server.seen().get(),
              (std::vector<std::string>{"the request body was cut short", "the request body was cut short"}));
}

TEST(Connections, KeepAliveContinueAndPipelining) {
    Served server(short_limits());
    HttpClient client(server.port());
    // Two requests written at once are answered in order on the same connection.
    ASSERT_TRUE(client.send_raw("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n" + post_head("/json", 2) + "{}"));
    const auto first = client.read_response();
    const auto second = client.read_response();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body, "\"hi\"");
    EXPECT_EQ(second->body, "2");

    // A client that waits for 100 Continue gets it before it sends the body.
    ASSERT_TRUE(client.send_raw(
        "POST /pcm HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
    EXPECT_EQ(client.read_interim(), 100);
    ASSERT_TRUE(client.send_raw("abcd"));
    const auto continued = client.read_response();
    ASSERT_TRUE(continued);
    EXPECT_EQ(continued->body, "4");

    // A body that no handler read leaves the connection at an unknown place: it is answered, then closed.
    const auto unread = client.request("POST", "/hello", {}, "ignored");
    ASSERT_TRUE(unread);
    EXPECT_EQ(unread->status, 200);
    EXPECT_EQ(unread->header("connection"), "close");
    EXPECT_TRUE(client.wait_closed());
}

TEST(Connections, AnswersCarryADateAndHeadLeavesOutTheBody) {
    Served server(short_limits());
    HttpClient client(server.port());
    const auto head = client.request("HEAD", "/hello");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("content-length"), "4");
    EXPECT_EQ(head->body, "");
    const auto get = client.request("GET", "/hello");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->body, "\"hi\"");
    const std::regex imf_date(
        R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");
    EXPECT_TRUE(std::regex_match(get->header("date").value_or(""), imf_date))
        << get->header("date").value_or("");

    HttpClient old(server.port());
    ASSERT_TRUE(old.send_raw("GET /hello HTTP/1.0\r\n\r\n"));
    const auto answered = old.read_response();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_TRUE(old.wait_closed());
}

TEST(Connections, AHandlerThatThrowsEndsOnlyItsOwnConnection) {
    Served server(short_limits());
    HttpClient client(server.port());
    ASSERT_TRUE(client.send_raw("GET /panic HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_FALSE(client.read_response(false, 3s));
    EXPECT_TRUE(client.wait_closed());
    const auto after = varnel_test::http_request(server.port(), "GET", "/hello");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

namespace {

// Asks again every 20 ms until the answer has the status; false when the time is over first.
bool eventually_answered(int port, const std::string& target, int status) {
    const auto end = std::chrono::steady_clock::now() + varnel_test::answer_patience;
    for (;;) {
        const auto answer = varnel_test::http_request(port, "GET", target, {}, {}, 5s);
        if (answer && answer->status == status) {
            return true;
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// Waits, without reading, until the peer resets the connection; false when it has not by the end of the
// time. Reading would let the server's writes go on.
bool wait_reset(int fd) {
    pollfd watched{fd, 0, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(varnel_test::answer_patience.count()));
    if (ready != 1 || (watched.revents & POLLERR) == 0) {
        return false;
    }
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == ECONNRESET;
}

} // namespace

TEST(ConnectionCap, BeyondTheCapOnlyHealthIsServedUntilConnectionsClose) {
    auto limits = short_limits();
    limits.head_timeout = varnel_test::answer_patience * 2; // the kept connections stay for the whole test
    limits.max_connections = 3;
    Served server(limits);
    std::vector<std::unique_ptr<HttpClient>> kept;
    for (std::size_t i = 0; i < limits.max_connections; ++i) {
        kept.push_back(std::make_unique<HttpClient>(server.port()));
        const auto answer = kept.back()->request("GET", "/hello");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200);
    }

    HttpClient over(server.port());
    const auto busy = over.request("GET", "/hello");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    EXPECT_EQ(busy->body, R"({"error":"the server has too many connections open"})");
    EXPECT_EQ(busy->header("connection"), "close");
    EXPECT_TRUE(over.wait_closed());

    // The health check is still answered, once per connection.
    HttpClient check(server.port());
    const auto health = check.request("GET", "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "\"ok\"");
    EXPECT_TRUE(check.wait_closed());

    // The kept connections are served on as before.
    const auto again = kept.front()->request("GET", "/hello");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);

    kept.clear();
    EXPECT_TRUE(eventually_answered(server.port(), "/hello", 200));
}

TEST(ConnectionCap, PastTheReserveANewConnectionIsClosedWithoutBeingRead) {
    auto limits = short_limits();
    limits.head_timeout = varnel_test::answer_patience * 2;
    limits.max_connections = 2;
    Served server(limits);
    // The cap and the reserve, all held; the server takes connections in the order they came, so by the
    // time it takes the last one it holds all of these.
    std::vector<std::unique_ptr<HttpClient>> held;
    for (std::size_t i = 0; i < limits.max_connections + over_cap_reserve; ++i) {
        held.push_back(std::make_unique<HttpClient>(server.port()));
    }
    HttpClient last(server.port());
    ASSERT_TRUE(last.send_raw("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_FALSE(last.read_response());
    held.clear();
    EXPECT_TRUE(eventually_answered(server.port(), "/hello", 200));
}

TEST(Connections, AClientThatStopsReadingIsResetAfterTheWriteTimeOut) {
    auto limits = short_limits();
    limits.write_timeout = 300ms;
    Served server(limits);
    for (const std::string target : {"/big", "/endless"}) {
        const int fd = varnel_test::connect_loopback(server.port(), "127.0.0.1", 4096);
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        EXPECT_TRUE(wait_reset(fd)) << target;
        ::close(fd);
    }
    // The server goes on serving others.
    const auto after = varnel_test::http_request(server.port(), "GET", "/hello");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

namespace {

// The server's end of a connection the test opened, once the server has taken it; -1 when it has not in time.
int server_end_of(int fd) {
    const auto end = std::chrono::steady_clock::now() + varnel_test::answer_patience;
    for (;;) {
        const int found = varnel_test::far_end_in_process(fd);
        if (found >= 0 || std::chrono::steady_clock::now() > end) {
            return found;
        }
        std::this_thread::sleep_for(5ms);
    }
}

} // namespace

// However small the write a client leaves waiting, it is reset once the write time-out has passed, and the
// server goes on answering. The server's send queue is filled when only that write is left to come: by the
// test before the request, or by the stream before it ends.
TEST(Connections, EveryKindOfWriteEndsInAResetAfterTheWriteTimeOut) {
    struct Case {
        std::string write; // the one left waiting
        std::string request;
        bool filled_by_stream;
        int pieces_asked; // of the stream, by the reset
        std::vector<std::string> body_failures;
    };
    const std::string one_piece = "GET /one-piece HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::vector<Case> cases{
        {"the refusal of a head without a host", "GET /hello HTTP/1.1\r\n\r\n", false, 0, {}},
        {"the refusal of a body too large",
         post_head("/json", json_body_limit + 1),
         false,
         0,
         {"body too large"}},
        {"100 Continue",
         "POST /pcm HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n",
         false,
         0,
         {"the request body was cut short"}},
        {"a streamed answer's head", one_piece, false, 0, {}},
        {"a streamed answer's last chunk", one_piece, true, 2, {}},
    };
    auto limits = short_limits();
    limits.head_timeout = varnel_test::answer_patience * 2; // only a write may time out
    limits.write_timeout = 300ms;
    for (const Case& c : cases) {
        Served server(limits);
        const int fd = varnel_test::connect_loopback(server.port(), "127.0.0.1", 4096);
        const int server_end = server_end_of(fd);
        ASSERT_GE(server_end, 0) << c.write;
        server.seen().server_end = server_end;
        if (!c.filled_by_stream) {
            ASSERT_TRUE(varnel_test::fill_send_queue(server_end)) << c.write;
        }
        const auto sent_at = std::chrono::steady_clock::now();
        ASSERT_EQ(::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.request.size()))
            << c.write;
        EXPECT_TRUE(wait_reset(fd)) << c.write;
        EXPECT_GE(std::chrono::steady_clock::now() - sent_at, limits.write_timeout) << c.write;
        ::close(fd);
        EXPECT_EQ(server.seen().pieces_asked, c.pieces_asked) << c.write;
        EXPECT_EQ(server.seen().get(), c.body_failures) << c.write;
        const auto health = varnel_test::http_request(server.port(), "GET", "/health");
        ASSERT_TRUE(health) << c.write;
        EXPECT_EQ(health->status, 200) << c.write;
    }
}

TEST(Connections, AStreamOfKnownLengthKeepsTheConnectionOnlyWhenItIsWhole) {
    Served server(short_limits());
    HttpClient client(server.port());
    for (int round = 0; round < 2; ++round) {
        const auto sized = client.request("GET", "/sized");
        ASSERT_TRUE(sized) << round;
        EXPECT_EQ(sized->header("content-length"), std::to_string(3 * Pieces::piece_bytes));
        EXPECT_EQ(sized->count("transfer-encoding"), 0u);
        EXPECT_EQ(sized->body.size(), 3 * Pieces::piece_bytes);
    }
    const auto head = client.request("HEAD", "/sized");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->header("content-length"), std::to_string(3 * Pieces::piece_bytes));

    // Short of its length, the answer ends with the connection: the client cannot take it for whole.
    EXPECT_FALSE(client.request("GET", "/short"));
    EXPECT_TRUE(client.wait_closed());
}

TEST(Connections, ABodyBelowTheMinimumRateIsAnswered408) {
    auto limits = short_limits();
    limits.body_timeout = varnel_test::answer_patience * 2; // no pause ends it
    limits.body_rate_grace = 200ms;
    limits.body_min_bytes_per_second = 1000;
    Served server(limits);
    for (const std::string target : {"/json", "/pcm"}) {
        HttpClient client(server.port());
        ASSERT_TRUE(client.send_raw(post_head(target, 1000) + "{\"a\":1,"));
        const auto response = client.read_response();
        ASSERT_TRUE(response) << target;
        EXPECT_EQ(response->status, 408) << target;
        EXPECT_EQ(response->body, R"({"error":"the request body came in too slowly"})") << target;
        EXPECT_TRUE(client.wait_closed()) << target;
    }
}
