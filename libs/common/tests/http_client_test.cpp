/*
 * Runs an HTTP client agent against servers on the loopback interface and checks what goes out on
 * the wire, what comes back, and which error kind ends an exchange. Most tests share a fixture:
 * they register routes on a scripted fake server, build a request from its address, send it
 * through the agent, then read the answer or the server's own record of what arrived. A route has
 * to be registered before the request that needs it. The session test uses a raw-socket server
 * instead, which leaves its connections open so that reuse can be counted.
 */
#include "common/http_client.hpp"
#include "common/process.hpp"
#include "tests/support/fake_http.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace http = varnel::http_client;
using namespace std::chrono_literals;
using Kind = http::Error::Kind;
using varnel_test::FakeHttp;
using varnel_test::Reply;

namespace {

using Clock = std::chrono::steady_clock;

class HttpClient : public ::testing::Test {
protected:
    // Writing to a socket whose peer has closed raises SIGPIPE, which by default ends the whole
    // test process, so this comes before a test sends anything.
    void SetUp() override { varnel::process::ignore_sigpipe(); }

    // The path is appended to the server's address as it stands, so it must begin with a slash and
    // may carry a query. The method is left at the request's default; tests that need another set
    // it on the returned object.
    http::Request get(std::string path, http::Limits limits = {}) {
        http::Request request;
        request.url = server_.url() + path;
        request.limits = limits;
        return request;
    }

    // Declared before the agent and so destroyed after it. The test framework builds a new fixture
    // for each test, which is why tests can compare the server's request count with exact numbers.
    FakeHttp server_;
    http::Agent agent_{http::AgentSettings{.connect_limit = 10s}};
};

// A port where nothing listens: the fake's, after it has gone.
std::uint16_t closed_port() {
    FakeHttp gone;
    // The number is read while the server still exists; the server is destroyed on the way out,
    // before the caller gets to use the port.
    return gone.port();
}

} // namespace

TEST_F(HttpClient, SendsTheRequestAsGivenAndHandsEveryStatusBack) {
    // The route is registered under the still-encoded path and without the query, while the
    // request below adds "?q=1" to it.
    server_.route("POST", "/api/x%2Fy", Reply::json(500, R"({"error":"broken"})"));
    auto request = get("/api/x%2Fy?q=1");
    request.method = "POST";
    request.headers = {{"authorization", "Bearer k"}, {"content-type", "application/json; charset=utf-8"}};
    // Long enough (over 1 MiB) that the transfer library would otherwise ask for "100 Continue" first.
    const std::string body(1536 * 1024, 'b');
    request.body = body;

    const auto answer = agent_.fetch(request);
    // A 500 is still a value here: an error means that the exchange itself failed, not that the
    // server answered badly. The ASSERT also guards the dereferences that follow.
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(answer->body, R"({"error":"broken"})");

    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/x%2Fy?q=1"); // sent as given, the encoded slash untouched
    EXPECT_EQ(seen[0].authorization, "Bearer k");
    EXPECT_EQ(seen[0].content_type, "application/json; charset=utf-8");
    EXPECT_EQ(seen[0].body, body);
    EXPECT_FALSE(seen[0].expect) << "the body waited for a 100 Continue that this server never sends";
}

// In each case the limits are spaced so that the expected one runs out well before the others
// could. In the silent case, for example, the head arrives at once, so the 400ms read limit ends
// the exchange long before the 5s overall limit.
TEST_F(HttpClient, EachLimitIsReportedAsTheOneThatRanOut) {
    struct Case {
        const char* name;
        Reply reply;
        http::Limits limits;
        Kind kind;
        std::chrono::milliseconds about;
    };
    // Forty ticks 50ms apart last about 2s, far past the 600ms overall limit, while each gap stays
    // well below the 400ms read limit.
    const auto trickle = [] {
        auto reply = Reply::event_stream();
        for (int i = 0; i < 40; ++i) {
            reply.pause(50ms).then(": tick\n");
        }
        return reply;
    };
    // The last case shows that the read limit does not cover the wait for the head: at 200ms it is
    // shorter than the overall 500ms, yet the overall limit is the one expected. In the case
    // before it the 400ms head limit must win over a 2s read limit.
    const Case cases[] = {
        // Bytes keep coming, so only the overall limit can end it.
        {"overall",
         trickle(),
         {.overall = 600ms, .per_read = 400ms, .receive_response = 400ms},
         Kind::overall_limit,
         600ms},
        {"silence after the head",
         Reply::event_stream().then(": hi\n").keep_open(),
         {.overall = 5s, .per_read = 400ms, .receive_response = 2s},
         Kind::read_limit,
         400ms},
        {"no head",
         Reply::json(200, "{}").delay_head(3s),
         {.overall = 5s, .per_read = 2s, .receive_response = 400ms},
         Kind::response_limit,
         400ms},
        {"no head, no head limit",
         Reply::json(200, "{}").delay_head(3s),
         {.overall = 500ms, .per_read = 200ms},
         Kind::overall_limit,
         500ms},
    };
    // Reported about when the limit ran out; the kind, not the time, tells the limits apart.
    constexpr auto slack = 2s;
    for (const auto& c : cases) {
        // Each round registers the same path again, so the new reply has to take the place of the
        // previous one.
        server_.route("GET", "/slow", c.reply);
        const auto started = Clock::now();
        const auto answer = agent_.fetch(get("/slow", c.limits));
        const auto took = Clock::now() - started;
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error().kind, c.kind) << c.name << ": " << answer.error().text();
        // A limit must not fire early, hence the lower bound. The upper one leaves room for a slow
        // machine but still means something where the head is delayed: 400ms plus 2s is less than
        // the 3s delay, so a client that simply waited for the head would fail.
        EXPECT_GE(took, c.about) << c.name;
        EXPECT_LT(took, c.about + slack) << c.name;
    }
}

TEST_F(HttpClient, AnyBytesCountAsProgressAndNoLimitMeansNone) {
    auto reply = Reply::event_stream();
    // Six pauses of 100ms make 600ms, twice the read limit used below, so the exchange succeeds
    // only if the limit starts afresh with each piece. Lines that begin with a colon are comments
    // in an event stream, and they count as progress all the same.
    for (int i = 0; i < 6; ++i) {
        reply.pause(100ms).then(": keep-alive\n");
    }
    server_.route("GET", "/stream", reply);
    server_.route("GET", "/late", Reply::json(200, "late").delay_head(500ms));

    const auto kept_alive = agent_.fetch(get("/stream", {.per_read = 300ms}));
    ASSERT_TRUE(kept_alive) << kept_alive.error().text();
    // Six times 13 bytes, 78 in all: the comment lines reach the body unparsed.
    EXPECT_EQ(kept_alive->body.size(), 6 * std::string_view(": keep-alive\n").size());

    // No limits are passed here, so the 500ms wait for the head must not be cut short by a hidden
    // default.
    const auto unlimited = agent_.fetch(get("/late"));
    ASSERT_TRUE(unlimited) << unlimited.error().text();
    EXPECT_EQ(unlimited->body, "late");
}

TEST_F(HttpClient, AStreamGoesToItsReaderPieceByPieceUntilItStops) {
    // The pauses keep the pieces apart on the wire. Without them the network could deliver several
    // in one read, and the exact list of pieces compared below would no longer be certain.
    server_.route(
        "GET", "/events",
        Reply::event_stream().then("one\n").pause(100ms).then("two\n").pause(100ms).then("three\n"));
    std::vector<std::string> pieces;
    int status = 0;
    // Both callbacks return true to let the exchange go on; the second reader below shows what
    // false does.
    const http::BodyReader all{
        .head =
            [&](int s) {
                status = s;
                return true;
            },
        .body =
            [&](std::string_view bytes) {
                pieces.emplace_back(bytes);
                return true;
            },
    };
    const auto ended = agent_.stream(get("/events"), all);
    ASSERT_TRUE(ended) << ended.error().text();
    // A stream yields the bare status, since the body has already gone to the reader.
    EXPECT_EQ(*ended, 200);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(pieces, (std::vector<std::string>{"one\n", "two\n", "three\n"}));

    pieces.clear();
    // The head callback is left empty, so a reader may do without one. Returning false after the
    // first piece must end the exchange with no further call.
    const http::BodyReader first_only{.head = {}, .body = [&](std::string_view bytes) {
                                          pieces.emplace_back(bytes);
                                          return false;
                                      }};
    const auto stopped = agent_.stream(get("/events"), first_only);
    ASSERT_FALSE(stopped);
    // Stopping on request is an error with a kind of its own, so a caller can tell its own
    // decision from a broken connection.
    EXPECT_EQ(stopped.error().kind, Kind::stopped);
    EXPECT_EQ(pieces, (std::vector<std::string>{"one\n"}));
}

TEST_F(HttpClient, ACollectedBodyStaysWithinItsBound) {
    server_.route("GET", "/big", Reply::text(200, std::string(2000, 'x')));
    // The bound is inclusive: 2000 bytes fit a bound of 2000, and a bound of 1999 refuses the same
    // body instead of cutting it short.
    EXPECT_TRUE(agent_.fetch(get("/big"), 2000));
    const auto refused = agent_.fetch(get("/big"), 1999);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::too_large);
}

TEST_F(HttpClient, TransportFailuresCarryTheLibrarysText) {
    http::Request request;
    // The server that owned this port is gone by the time the request is sent, so the connection
    // attempt is what fails.
    request.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    const auto refused = agent_.fetch(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::transport);
    // Only the presence of a text is checked, because its wording belongs to the transfer library.
    EXPECT_FALSE(refused.error().text().empty());

    request.url = "file:///etc/passwd"; // only http and https are spoken
    const auto other = agent_.fetch(request);
    ASSERT_FALSE(other);
    // An unsupported scheme is reported in the same way as a failed connection, not as a kind of
    // its own.
    EXPECT_EQ(other.error().kind, Kind::transport);
}

TEST_F(HttpClient, AHeaderCannotSmuggleAnotherOne) {
    server_.route("GET", "/", Reply::json(200, "{}"));
    auto request = get("/");
    // Written out as it is, the carriage return and line feed would end the authorization line and
    // turn the rest into a second header, "x-admin: yes".
    request.headers = {{"authorization", "Bearer k\r\nx-admin: yes"}};
    const auto refused = agent_.fetch(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::transport);
    // An error alone would not be enough: the request must not have reached the server at all.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpClient, ProxySettingsOfTheEnvironmentAreIgnored) {
    server_.route("GET", "/", Reply::json(204, ""));
    // A client that obeyed these variables would try to connect to a dead port and fail, so a
    // successful answer shows that it went straight to the server.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(closed_port());
    ::setenv("http_proxy", nowhere.c_str(), 1);
    ::setenv("HTTP_PROXY", nowhere.c_str(), 1);
    ::setenv("ALL_PROXY", nowhere.c_str(), 1);
    // The answer is kept and the variables are removed before anything is asserted. A failing
    // ASSERT leaves the function at once, and the settings would then leak into later tests of the
    // same process.
    const auto answer = agent_.fetch(get("/"));
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("ALL_PROXY");
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->status, 204);
}

TEST_F(HttpClient, RedirectsAreFollowedOnlyWhenAskedAndOnlySoFar) {
    // Two hops lead from "/old" to "/new", well within the five allowed further down, while
    // "/loop" points at itself and can end only by using up its allowance.
    server_.route("GET", "/old", Reply::redirect(302, "/hop"));
    server_.route("GET", "/hop", Reply::redirect(307, "/new"));
    server_.route("GET", "/new", Reply::json(200, R"({"here":true})"));
    server_.route("GET", "/loop", Reply::redirect(302, "/loop"));

    // By default the redirect itself is the answer.
    const auto kept = agent_.fetch(get("/old"));
    ASSERT_TRUE(kept) << kept.error().text();
    EXPECT_EQ(kept->status, 302);
    // One recorded request shows that the redirect's target was not even tried.
    EXPECT_EQ(server_.requests().size(), 1u);

    // Followed, the reader sees only the last answer: its status once and its body alone.
    auto request = get("/old");
    request.redirects = 5;
    std::vector<int> heads;
    std::string body;
    const http::BodyReader reader{.head =
                                      [&](int status) {
                                          heads.push_back(status);
                                          return true;
                                      },
                                  .body =
                                      [&](std::string_view bytes) {
                                          body.append(bytes);
                                          return true;
                                      }};
    const auto followed = agent_.stream(request, reader);
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_EQ(*followed, 200);
    EXPECT_EQ(heads, std::vector<int>{200});
    EXPECT_EQ(body, R"({"here":true})");

    auto looping = get("/loop");
    looping.redirects = 3;
    const auto endless = agent_.fetch(looping);
    ASSERT_FALSE(endless);
    // Running out of redirects is a failure; the last 302 is not handed back as an answer, unlike
    // when no redirects are allowed.
    EXPECT_EQ(endless.error().kind, Kind::transport);
    EXPECT_EQ(server_.requests_to("GET", "/loop").size(), 4u); // the first request and three redirects
}

TEST_F(HttpClient, AReaderMayAskForTheFinalHeadsFields) {
    auto moved = Reply::redirect(302, server_.url() + "/there");
    // Marks the first head, so that a field carried over from it into the final list would show up
    // in the comparison.
    moved.headers.emplace_back("x-first", "not this head's");
    server_.route("GET", "/here", moved);
    auto there = Reply::json(200, "{}");
    // The blanks and the tab around the value must be gone when it is read, while the blank inside
    // it and the capitals of the name stay.
    there.headers.emplace_back("X-Padded", "  spaced value \t");
    server_.route("GET", "/there", there);
    std::vector<http::Header> fields;
    // The head callback stores whether fields had arrived by then and returns the same value, so
    // the flag stays false if the order is ever reversed.
    bool fields_before_head = false;
    const http::BodyReader reader{
        .head = [&](int) { return fields_before_head = !fields.empty(); },
        .body = [](std::string_view) { return true; },
        .fields = [&](const std::vector<http::Header>& given) { fields = given; },
    };
    auto request = get("/here");
    request.redirects = 1;
    ASSERT_TRUE(agent_.stream(request, reader));
    EXPECT_TRUE(fields_before_head);
    // The whole list is compared in order, so an extra field or a changed order fails just as a
    // missing one does.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"content-type", "application/json"}, {"connection", "close"}, {"X-Padded", "spaced value"}};
    // Only name and value are copied out, because a header also has a flag that plays no part in
    // this comparison.
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& field : fields) {
        seen.emplace_back(field.name, field.value);
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(HttpClient, AnEmptyHeaderValueIsSentAndReadAsEmpty) {
    auto answer = Reply::json(200, "{}");
    answer.headers.emplace_back("x-empty", "");
    server_.route("POST", "/empty", answer);
    std::vector<http::Header> fields;
    const http::BodyReader reader{
        .head = [](int) { return true; },
        .body = [](std::string_view) { return true; },
        .fields = [&](const std::vector<http::Header>& given) { fields = given; },
    };
    // The request has a body so that the library would have a content-type of its own to add;
    // otherwise its absence at the end would prove nothing.
    auto request = get("/empty");
    request.method = "POST";
    request.body = "a=b";
    // Without its flag an empty value leaves the library's own header of that name out.
    request.headers = {{"x-sent-empty", "", true}, {"content-type", ""}};
    ASSERT_TRUE(agent_.stream(request, reader));
    const auto read = std::ranges::find_if(fields, [](const http::Header& h) { return h.name == "x-empty"; });
    ASSERT_NE(read, fields.end());
    EXPECT_EQ(read->value, "");
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    const auto sent =
        std::ranges::find_if(seen[0].headers, [](const auto& h) { return h.first == "x-sent-empty"; });
    ASSERT_NE(sent, seen[0].headers.end()) << "a header with no value is still sent";
    EXPECT_EQ(sent->second, "");
    // An absent header reads as nullopt, which differs from one that is present with an empty
    // value.
    EXPECT_EQ(seen[0].content_type, std::nullopt);
}

TEST_F(HttpClient, APostWithoutABodyIsStillAPost) {
    server_.route("POST", "/stop", Reply::json(200, "{}"));
    auto request = get("/stop");
    // The body is left unset on purpose. A client that chose its method by whether there is a body
    // would send a GET, which has no route here.
    request.method = "POST";
    const auto answer = agent_.fetch(request);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->status, 200);
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].method, "POST");
    EXPECT_EQ(server_.requests()[0].body, "");
}

namespace {

// A loopback server that keeps every connection open and answers each request on it with a small 200, one
// connection at a time; it counts the connections it took.
class KeptAliveServer {
public:
    // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname
    // reads it back. The socket is listening before the constructor returns, so a client may
    // connect at once, even if the thread has not yet reached accept.
    KeptAliveServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, because serve() uses the listening socket from its first step.
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down wakes a blocked accept with an error, which ends serve() and lets
    // the join finish. Closing comes after the join, so the descriptor cannot be reused while the
    // thread still holds it. A client that kept its connection open would hold serve() in its read
    // and block the join, so sessions must end before the server does.
    ~KeptAliveServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }

private:
    // A connection is served until the client closes it or a read fails, and only then is the next
    // one accepted.
    void serve() {
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return;
            }
            ++connections_;
            // Keeps what has arrived but is not yet answered, since one read may bring half a
            // request or several.
            std::string pending;
            char buffer[4096];
            for (ssize_t got; (got = ::read(connection, buffer, sizeof buffer)) > 0;) {
                pending.append(buffer, static_cast<std::size_t>(got));
                // A blank line ends a request's head and each one found earns an answer. Bodies
                // are not understood, so clients of this server must send requests without one.
                for (std::size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
                    pending.erase(0, end + 4);
                    // The length tells the client where the answer ends; with the connection left
                    // open, nothing else would.
                    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                    if (::write(connection, answer.data(), answer.size()) < 0) {
                        break;
                    }
                }
            }
            ::close(connection);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Raised on the server's thread and read on the test's, hence atomic.
    std::atomic<int> connections_ = 0;
    std::thread thread_;
};

TEST(HttpClientSession, ExchangesOfOneSessionShareAConnectionThatClosesWithIt) {
    // This test does not use the fixture, so it has to take the same precaution itself.
    varnel::process::ignore_sigpipe();
    const http::Agent agent;
    KeptAliveServer server;
    http::Request request;
    request.url = server.url() + "/health";
    {
        // The inner scope ends the session before the next requests. The server takes one
        // connection at a time, so with this one still open the following fetch, which has no
        // limits, would wait for an answer without end.
        http::Session session;
        for (int i = 0; i < 3; ++i) {
            const auto answer = agent.fetch(request, http::unbounded, &session);
            ASSERT_TRUE(answer) << answer.error().text();
            EXPECT_EQ(answer->body, "ok");
        }
        EXPECT_EQ(server.connections(), 1);
    }
    // Without a session, and with a new one, nothing is reused.
    ASSERT_TRUE(agent.fetch(request));
    ASSERT_TRUE(agent.fetch(request));
    // One connection from the session and one for each of the two requests made without it.
    EXPECT_EQ(server.connections(), 3);
    http::Session next;
    ASSERT_TRUE(agent.fetch(request, http::unbounded, &next));
    EXPECT_EQ(server.connections(), 4);
}

} // namespace
