// The connections of the HTTP server, in process on a loopback port with short time-outs: head and body
// time-outs, head limits, malformed heads, body framing, keep-alive.
#include "server/http/error.hpp"
#include "server/http/extract.hpp"
#include "server/http/listener.hpp"
#include "server/http/router.hpp"
#include "server/http/server.hpp"
#include "server/runtime.hpp"
#include "tests/support/http_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <thread>

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace varnel_server::http;
using varnel_test::HttpClient;

namespace {

// What the handlers saw of the bodies they read.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> failures;

    void add(const ApiError& error) {
        std::lock_guard lock(mutex);
        failures.push_back(error.text());
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return failures;
    }
};

Handler test_routes(std::shared_ptr<Seen> seen) {
    auto routes = std::make_shared<Router>([](Request&) -> asio::awaitable<Response> {
        co_return to_response(ApiError::not_found("not found"));
    });
    routes->add("GET", "/hello",
                [](Request&) -> asio::awaitable<Response> { co_return Response::json(200, "\"hi\""); });
    routes->add("POST", "/hello",
                [](Request&) -> asio::awaitable<Response> { co_return Response::json(200, "\"hi\""); });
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
        {"POST /json HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
        {"POST /json HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
        {"POST /json HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 400},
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
