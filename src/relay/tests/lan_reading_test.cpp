// How the home listener reads requests off the wire: the exact health answer, the refusals of malformed,
// oversized and slow requests (each closing the connection), keep-alive, and the cap on open connections.

#include "relay/tests/listener_fixture.hpp"

namespace {

using namespace varnel_relay_test;

// Kept byte for byte, so its size doubles as the number of bytes a test waits for.
constexpr std::string_view health_answer =
    "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ncontent-length: 2\r\nconnection: keep-alive\r\n\r\nok";

// Takes the status line without its line end. The body is the same for 400, 408, 413 and 431, so
// the expected refusals differ in that one line; 23 is the length of {"error":"bad_request"}.
std::string refusal_with(std::string_view status_line) {
    return std::string(status_line) +
           "\r\ncontent-type: application/json\r\ncontent-length: 23\r\nconnection: close\r\n\r\n"
           "{\"error\":\"bad_request\"}";
}

// A request head of exactly `size` bytes, padded with one header.
std::string head_of_size(std::size_t size, std::string_view start = "GET /health HTTP/1.1\r\n") {
    // The frame is the start line, the pad header with no value and the blank line, so `size`
    // counts the head to its last byte. With the default start it is 33 bytes: a size of 100 gets
    // 67 bytes of padding. A size smaller than the frame would wrap around, as the subtraction is
    // unsigned.
    const std::string frame = std::string(start) + "x-pad: \r\n\r\n";
    return std::string(start) + "x-pad: " + std::string(size - frame.size(), 'a') + "\r\n\r\n";
}

// Numbers the header names so that no two are alike: a count of 33 gives x-h0 to x-h32.
std::string with_headers(std::size_t count) {
    std::string head = "GET /health HTTP/1.1\r\n";
    for (std::size_t i = 0; i < count; ++i) {
        head += "x-h" + std::to_string(i) + ": v\r\n";
    }
    return head + "\r\n";
}

// Declares `length` but adds no body. The caller appends the bytes, or fewer of them to leave the
// request unfinished. Lines passed in `extra` need their own line ends, since they go in directly
// before content-length.
std::string post(std::string_view path, std::size_t length, std::string_view extra = "") {
    return "POST " + std::string(path) + " HTTP/1.1\r\n" + std::string(extra) +
           "content-length: " + std::to_string(length) + "\r\n\r\n";
}

class LanReading : public ListenerFixture {
protected:
    // Started here, the listener is up and port_ is set before a test's body runs.
    LanReading() { start(); }
};

TEST_F(LanReading, HealthAnswersExactlyAndTheConnectionStaysOpen) {
    RawConnection connection(port_);
    ASSERT_TRUE(connection.send("GET /health HTTP/1.1\r\nhost: mac\r\n\r\n"));
    // The comparison covers everything that was read, so extra bytes fail it too. Bytes returned
    // here are used up: the next read begins after them.
    EXPECT_EQ(connection.at_least(health_answer.size()), health_answer);
    // Two more on the same connection, sent at once.
    ASSERT_TRUE(connection.send("GET /health HTTP/1.1\r\n\r\nGET /health HTTP/1.1\r\n\r\n"));
    // Both requests can reach the listener in one read. If it dropped what follows the first head,
    // the second answer would be missing here.
    EXPECT_EQ(connection.at_least(2 * health_answer.size()),
              std::string(health_answer) + std::string(health_answer));
    EXPECT_FALSE(connection.closed());
}

TEST_F(LanReading, MalformedOrOversizedRequestsAreRefusedAndTheConnectionCloses) {
    struct Case {
        std::string name;
        std::string request;
        std::string_view status_line;
    };
    // The cases for body size send a head and no body, so the declared length alone must bring the
    // 413. Health and unknown paths take no body, which makes one byte too many there. A
    // transfer-encoding is refused whatever its value, even identity, and however the header's
    // name is capitalised.
    const Case cases[] = {
        {"a head one byte over the limit", head_of_size(lan::head_limit + 1),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a head far over the limit", head_of_size(4 * lan::head_limit),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"33 headers", with_headers(lan::header_count_limit + 1), "HTTP/1.1 400 Bad Request"},
        {"not HTTP", "hello there\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a chunked health probe", "GET /health HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a gzip forward", post("/v1/forward", 0, "transfer-encoding: gzip\r\n"), "HTTP/1.1 400 Bad Request"},
        {"an identity pairing step",
         "POST /v1/pair/0427/hello HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"an unreadable length", "POST /v1/forward HTTP/1.1\r\ncontent-length: ten\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"an empty length", "POST /v1/forward HTTP/1.1\r\ncontent-length: \r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"a body to the health probe", post("/health", 1), "HTTP/1.1 413 Payload Too Large"},
        {"a body to an unknown path", post("/nowhere", 1), "HTTP/1.1 413 Payload Too Large"},
        {"5000 bytes to a pairing step", post("/v1/pair/0427/hello", 5000), "HTTP/1.1 413 Payload Too Large"},
        {"one byte over the forward limit", post("/v1/forward", 1'048'577), "HTTP/1.1 413 Payload Too Large"},
        {"one byte over the stream limit", post("/v1/stream", 65'537), "HTTP/1.1 413 Payload Too Large"},
    };
    // A refusal ends its connection, so the cases can't share one.
    for (const Case& c : cases) {
        RawConnection connection(port_);
        ASSERT_TRUE(connection.send(c.request)) << c.name;
        // Reading until the close shows that the refusal is the last thing sent; a second answer
        // to leftover bytes, such as the rest of an oversized head, would show up here.
        EXPECT_EQ(connection.until_closed(), refusal_with(c.status_line)) << c.name;
        EXPECT_TRUE(connection.closed()) << c.name;
    }
}

TEST_F(LanReading, RequestsAtTheLimitsAreRead) {
    struct Case {
        std::string name;
        std::string request;
        std::string_view answer_start;
    };
    // A pairing step with a 4096-byte Hello reaches the pairing code: no pairing is open.
    std::string hello = device_.hello();
    // Pads with spaces to 4096 bytes, the largest body a pairing step takes. The Hello itself must
    // be shorter than that, or the unsigned subtraction wraps around.
    hello += std::string(4'096 - hello.size(), ' ');
    // Counterparts of the refusals one step over each limit. The forward and the stream carry no
    // device header, so a 401 is the sign that their size was accepted; a wrong limit would give
    // 413.
    const Case cases[] = {
        {"a head of exactly the limit", head_of_size(lan::head_limit), "HTTP/1.1 200 OK"},
        {"32 headers", with_headers(lan::header_count_limit), "HTTP/1.1 200 OK"},
        {"a forward of exactly 1 MiB", post("/v1/forward", 1'048'576) + std::string(1'048'576, 'x'),
         "HTTP/1.1 401 Unauthorized"},
        {"a stream request of exactly 64 KiB", post("/v1/stream", 65'536) + std::string(65'536, 'x'),
         "HTTP/1.1 401 Unauthorized"},
        {"a pairing step of exactly 4 KiB", post("/v1/pair/0427/hello", hello.size()) + hello,
         "HTTP/1.1 404 Not Found\r\ncontent-type: application/json\r\ncontent-length: 24\r\nconnection: "
         "keep-alive\r\n\r\n{\"error\":\"no_such_code\"}"},
    };
    for (const Case& c : cases) {
        RawConnection connection(port_);
        ASSERT_TRUE(connection.send(c.request)) << c.name;
        // More than the asked number of bytes may come back, so the answer is cut to the length of
        // the expected start.
        EXPECT_EQ(connection.at_least(c.answer_start.size()).substr(0, c.answer_start.size()), c.answer_start)
            << c.name;
    }
}

TEST_F(LanReading, UnknownRoutesAreNotFoundAndTheConnectionGoesOn) {
    const std::string not_found =
        "HTTP/1.1 404 Not Found\r\ncontent-type: application/json\r\ncontent-length: "
        "21\r\nconnection: keep-alive\r\n\r\n{\"error\":\"not_found\"}";
    // What keeps these from matching: a method in lower case, a query on the health path, the
    // wrong method for it, a pairing code with a letter, one of nine digits, an empty one, and
    // POST for the result step.
    const std::string requests[] = {
        "get /health HTTP/1.1\r\n\r\n",
        "GET /health?x=1 HTTP/1.1\r\n\r\n",
        "POST /health HTTP/1.1\r\ncontent-length: 0\r\n\r\n",
        "POST /v1/pair/12a4/hello HTTP/1.1\r\ncontent-length: 0\r\n\r\n",
        "POST /v1/pair/123456789/hello HTTP/1.1\r\ncontent-length: 0\r\n\r\n",
        "POST /v1/pair//hello HTTP/1.1\r\ncontent-length: 0\r\n\r\n",
        "POST /v1/pair/0427/result HTTP/1.1\r\ncontent-length: 0\r\n\r\n",
    };
    // One connection serves the whole list, so a 404 that closed it or left bytes unread would
    // break the request after it.
    RawConnection connection(port_);
    for (const std::string& request : requests) {
        ASSERT_TRUE(connection.send(request)) << request;
        EXPECT_EQ(connection.at_least(not_found.size()), not_found) << request;
    }
    EXPECT_FALSE(connection.closed());
}

TEST_F(LanReading, OnlyAnHttp11RequestWithoutCloseKeepsTheConnection) {
    struct Case {
        std::string request;
        bool kept;
    };
    // HTTP/1.0 closes even when it asks for keep-alive. For HTTP/1.1 the value "close" counts in
    // any mix of cases and with a space after it.
    const Case cases[] = {
        {"GET /health HTTP/1.0\r\n\r\n", false},
        {"GET /health HTTP/1.0\r\nconnection: keep-alive\r\n\r\n", false},
        {"GET /health HTTP/1.1\r\nconnection: close\r\n\r\n", false},
        {"GET /health HTTP/1.1\r\nConnection: CLOSE\r\n\r\n", false},
        {"GET /health HTTP/1.1\r\nconnection: cLoSe \r\n\r\n", false},
        {"GET /health HTTP/1.1\r\nconnection: keep-alive\r\n\r\n", true},
        {"GET /health HTTP/1.1\r\n\r\n", true},
    };
    for (const Case& c : cases) {
        RawConnection connection(port_);
        ASSERT_TRUE(connection.send(c.request));
        const std::string expected = c.kept
                                         ? std::string(health_answer)
                                         : "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ncontent-length: "
                                           "2\r\nconnection: close\r\n\r\nok";
        EXPECT_EQ(connection.at_least(expected.size()), expected) << c.request;
        // The answer was already read above, so what remains before the close must be empty.
        if (!c.kept) {
            EXPECT_EQ(connection.until_closed(), "") << c.request;
            EXPECT_TRUE(connection.closed()) << c.request;
        }
    }
}

// A connection from `from` that the listener has taken in: it answers its /health.
std::unique_ptr<RawConnection> served_from(int port, const std::string& from) {
    // Waiting for the answer matters: a finished connect alone doesn't show that the listener has
    // counted the connection. The checks are EXPECT because ASSERT can't be used in a function
    // that returns a value.
    auto connection = std::make_unique<RawConnection>(port, std::nullopt, from);
    EXPECT_TRUE(connection->send("GET /health HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(connection->at_least(health_answer.size()), health_answer) << from;
    return connection;
}

// The address of the `i`th of many clients: eight connections each, as many as one may hold.
std::string client_address(std::size_t i) {
    return "127.0.1." + std::to_string(1 + i / lan::per_address_limit);
}

TEST_F(LanReading, OneAddressHoldsAtMostEightConnectionsAndOthersStillGetIn) {
    std::vector<std::unique_ptr<RawConnection>> held;
    for (std::size_t i = 0; i < lan::per_address_limit; ++i) {
        held.push_back(served_from(port_, "127.0.0.1"));
    }
    {
        RawConnection ninth(port_, std::nullopt, "127.0.0.1");
        static_cast<void>(ninth.send("GET /health HTTP/1.1\r\n\r\n")); // it may be gone already
        // Turned away without an HTTP answer, not even an error.
        EXPECT_EQ(ninth.until_closed(), "");
        EXPECT_TRUE(ninth.closed());
    }
    const auto other = served_from(port_, "127.0.0.2");
    EXPECT_FALSE(other->closed());
    // A place the address frees up is its own again.
    held.pop_back();
    // Seven from the first address and one from the second make eight, which happens to equal the
    // limit per address. Without this wait the listener might still count the closed connection
    // and turn the next one away.
    ASSERT_TRUE(eventually([&] { return listener_->open_connections() == lan::per_address_limit; }));
    held.push_back(served_from(port_, "127.0.0.1"));
}

TEST_F(LanReading, AtTheCapTheOldestIdleConnectionMakesRoomAndBusyOnesAreKept) {
    // The oldest is busy: its head is whole and its body on its way.
    RawConnection busy(port_, std::nullopt, client_address(0));
    // Five of ten declared bytes keep the request unfinished until the test sends the rest.
    ASSERT_TRUE(busy.send(post("/v1/forward", 10) + "12345"));
    // The busy connection must be counted as such before the cap is reached, or it could be taken
    // for the oldest idle one.
    ASSERT_TRUE(eventually([&] { return listener_->busy_connections() == 1; }));
    std::vector<std::unique_ptr<RawConnection>> idle;
    // Begins at 1 because the busy connection holds place 0; together they fill the cap exactly.
    for (std::size_t i = 1; i < lan::connection_limit; ++i) {
        idle.push_back(served_from(port_, client_address(i)));
    }
    ASSERT_EQ(listener_->open_connections(), lan::connection_limit);

    const auto newcomer = served_from(port_, "127.0.0.2");
    // The first idle connection read its health answer when it was set up, so an empty rest means
    // it was closed without a further word.
    EXPECT_EQ(idle.front()->until_closed(), "");
    EXPECT_TRUE(idle.front()->closed());
    EXPECT_EQ(listener_->open_connections(), lan::connection_limit);
    // The busy one was passed over, and its request is still answered.
    ASSERT_TRUE(busy.send("67890"));
    EXPECT_NE(busy.at_least(12).find("HTTP/1.1 401 Unauthorized"), std::string::npos);
    // One newcomer costs one connection: the second oldest is still there.
    EXPECT_FALSE(idle[1]->closed());
}

TEST_F(LanReading, WhenEveryConnectionIsBusyANewOneIsClosedWithoutAWord) {
    std::vector<std::unique_ptr<RawConnection>> busy;
    for (std::size_t i = 0; i < lan::connection_limit; ++i) {
        busy.push_back(std::make_unique<RawConnection>(port_, std::nullopt, client_address(i)));
        ASSERT_TRUE(busy.back()->send(post("/v1/forward", 10) + "12345"));
    }
    // Until the listener has seen every head, some connections still count as idle and one of them
    // could be closed to make room.
    ASSERT_TRUE(eventually([&] { return listener_->busy_connections() == lan::connection_limit; }));
    {
        RawConnection one_more(port_, std::nullopt, "127.0.0.2");
        static_cast<void>(one_more.send("GET /health HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(one_more.until_closed(), "");
        EXPECT_TRUE(one_more.closed());
    }
    // A place that frees up is taken again.
    busy.pop_back();
    // The others are all busy and can't give way, so the next client gets in only once the
    // listener has noticed this close.
    ASSERT_TRUE(eventually([&] { return listener_->open_connections() == lan::connection_limit - 1; }));
    const auto again = served_from(port_, "127.0.0.2");
    EXPECT_FALSE(again->closed());
}

class LanTimeouts : public ListenerFixture {
protected:
    LanTimeouts() {
        auto limits = patient();
        // Shortens the read limit alone, so that no other limit can be what ends a connection in
        // these tests.
        limits.read = 300ms;
        start(limits);
    }
};

TEST_F(LanTimeouts, ASlowRequestIsAnswered408AndASilentConnectionClosed) {
    struct Case {
        std::string name;
        std::string sent; // then nothing more
        std::string answer;
    };
    // A single byte makes the difference: with one received, the client gets a 408; with none,
    // there is no request to answer and the connection just closes.
    const Case cases[] = {
        {"nothing at all", "", ""},
        {"one byte of the head", "G", refusal_with("HTTP/1.1 408 Request Timeout")},
        {"most of a head", "GET /health HTTP/1.1\r\nhost: mac\r\n",
         refusal_with("HTTP/1.1 408 Request Timeout")},
        {"a head without its body", post("/v1/forward", 10) + "12345",
         refusal_with("HTTP/1.1 408 Request Timeout")},
    };
    for (const Case& c : cases) {
        RawConnection connection(port_);
        ASSERT_TRUE(c.sent.empty() || connection.send(c.sent)) << c.name;
        EXPECT_EQ(connection.until_closed(), c.answer) << c.name;
        EXPECT_TRUE(connection.closed()) << c.name;
    }
}

TEST_F(LanTimeouts, AKeptConnectionLeftIdleIsClosedAndAClientThatLeavesGetsNothing) {
    {
        RawConnection connection(port_);
        ASSERT_TRUE(connection.send("GET /health HTTP/1.1\r\n\r\n"));
        // The health answer and nothing after it: running out of time between requests brings no
        // 408.
        EXPECT_EQ(connection.until_closed(), health_answer);
        EXPECT_TRUE(connection.closed());
    }
    {
        RawConnection connection(port_);
        ASSERT_TRUE(connection.send(post("/v1/forward", 10) + "12345"));
        ::shutdown(connection.fd(), SHUT_WR);
        // The client closed its sending side only and could still read an answer. None comes,
        // since the missing five bytes can no longer arrive.
        EXPECT_EQ(connection.until_closed(), "");
        EXPECT_TRUE(connection.closed());
    }
}

class LanHeadLimit : public ListenerFixture {
protected:
    LanHeadLimit() {
        auto limits = patient();
        // The read limit keeps its patient value, so a quick 408 can come only from the limit on
        // the head.
        limits.head = 300ms;
        start(limits);
    }
};

TEST_F(LanHeadLimit, AHeadMustBeWholeSoonAfterItsFirstByteWhileItsBodyMayTakeLonger) {
    {
        RawConnection connection(port_);
        ASSERT_TRUE(connection.send("GET /health HTTP/1.1\r\nhost: mac\r\n"));
        EXPECT_EQ(connection.until_closed(), refusal_with("HTTP/1.1 408 Request Timeout"));
        EXPECT_TRUE(connection.closed());
    }
    RawConnection connection(port_);
    // The whole head goes out at once, which meets its limit; the five bytes of body are still
    // owed.
    ASSERT_TRUE(connection.send(post("/v1/pair/1234/hello", 5)));
    std::this_thread::sleep_for(600ms); // the client's own pace: past the head's limit
    ASSERT_TRUE(connection.send("12345"));
    const std::string answer = connection.at_least(30);
    EXPECT_EQ(answer.substr(0, 24), "HTTP/1.1 400 Bad Request") << answer; // an unreadable Hello, not 408
}

} // namespace
