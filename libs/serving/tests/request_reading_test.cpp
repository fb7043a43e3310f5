// How the serving core reads a request off a loopback connection: the head's size and field limits, the two
// ways its time is counted, and a body's pause and pace. A plain blocking client sends what each case needs.

#include "serving/request_body.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using namespace varnel_serving;

constexpr auto patience = 20s; // far beyond any case's own limits, so that only they decide

struct Outcome {
    HeadOutcome head = HeadOutcome::malformed;
    std::optional<BodyOutcome> body; // when the head was whole and a body was asked for
    std::string body_bytes;
};

// One connection accepted on loopback, read with the limits given, on a runtime thread of its own.
class Reading : public ::testing::Test {
protected:
    ~Reading() override {
        work_.reset();
        io_.stop();
        runner_.join();
    }

    // Reads one request from the next connection; the client connects with `client()`.
    std::future<Outcome> read_one(HeadLimits head, std::optional<BodyLimits> body = std::nullopt) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto done = promise->get_future();
        asio::co_spawn(io_, serve(head, body, promise), asio::detached);
        return done;
    }

    tcp::socket client() {
        tcp::socket socket(client_io_);
        socket.connect(acceptor_.local_endpoint());
        return socket;
    }

    static void send(tcp::socket& socket, std::string_view bytes) {
        asio::write(socket, asio::buffer(bytes));
    }

private:
    asio::awaitable<void> serve(HeadLimits head_limits, std::optional<BodyLimits> body_limits,
                                std::shared_ptr<std::promise<Outcome>> promise) {
        auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
        const auto channel = Channel::open(std::move(socket));
        boost::beast::flat_buffer buffer;
        RequestParser parser;
        Outcome outcome;
        outcome.head = (co_await read_head(*channel, buffer, parser, head_limits)).outcome;
        if (outcome.head == HeadOutcome::whole && body_limits) {
            outcome.body = co_await read_body(*channel, buffer, parser, *body_limits);
            outcome.body_bytes = parser.get().body();
        }
        channel->close();
        promise->set_value(std::move(outcome));
    }

    asio::io_context io_;
    asio::io_context client_io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::thread runner_{[this] { io_.run(); }};
};

HeadLimits small_head() {
    HeadLimits limits;
    limits.max_bytes = 200;
    limits.max_fields = 4;
    limits.idle = patience;
    limits.whole = patience;
    return limits;
}

// A head of exactly `size` bytes, padded with one field.
std::string head_of_size(std::size_t size) {
    const std::string frame = "GET / HTTP/1.1\r\nx-pad: \r\n\r\n";
    return "GET / HTTP/1.1\r\nx-pad: " + std::string(size - frame.size(), 'a') + "\r\n\r\n";
}

std::string with_fields(std::size_t count) {
    std::string head = "GET / HTTP/1.1\r\n";
    for (std::size_t i = 0; i < count; ++i) {
        head += "x-" + std::to_string(i) + ": v\r\n";
    }
    return head + "\r\n";
}

TEST_F(Reading, AHeadIsHeldToItsSizeAndItsFieldCount) {
    struct Case {
        std::string name;
        std::string sent; // then the client closes its side
        HeadOutcome outcome;
    };
    const Case cases[] = {
        {"exactly the size", head_of_size(200), HeadOutcome::whole},
        {"one byte over", head_of_size(201), HeadOutcome::too_large},
        {"as many fields as allowed", with_fields(4), HeadOutcome::whole},
        {"one field more", with_fields(5), HeadOutcome::too_many_fields},
        {"not HTTP", "hello there\r\n\r\n", HeadOutcome::malformed},
        {"half a head", "GET / HTTP/1.1\r\nhost: a", HeadOutcome::closed},
        {"nothing", "", HeadOutcome::idle},
    };
    for (const Case& c : cases) {
        auto read = read_one(small_head());
        auto socket = client();
        send(socket, c.sent);
        socket.shutdown(tcp::socket::shutdown_send);
        ASSERT_EQ(read.wait_for(patience), std::future_status::ready) << c.name;
        EXPECT_EQ(read.get().head, c.outcome) << c.name;
    }
}

TEST_F(Reading, AHeadsTimeCountsFromTheStartOrFromItsFirstByte) {
    for (const HeadClock counted : {HeadClock::from_start, HeadClock::from_first_byte}) {
        HeadLimits limits = small_head();
        limits.whole = 300ms;
        limits.counted = counted;
        auto read = read_one(limits);
        auto socket = client();
        std::this_thread::sleep_for(600ms); // the client's own pace: silent past the head's time
        send(socket, "GET / HTTP/1.1\r\nhost: a\r\n\r\n");
        ASSERT_EQ(read.wait_for(patience), std::future_status::ready);
        // Counted from the start, even the first byte came too late.
        EXPECT_EQ(read.get().head, counted == HeadClock::from_start ? HeadOutcome::idle : HeadOutcome::whole);
    }
}

// Body limits of `max_bytes` with a patient pause, changed by `change`.
template <typename Change> BodyLimits body_limits(std::size_t max_bytes, Change change) {
    BodyLimits limits;
    limits.max_bytes = max_bytes;
    limits.pause = patience;
    change(limits);
    return limits;
}

TEST_F(Reading, ABodyThatPausesOrTricklesIsCutOffAndAWholeOneIsRead) {
    const std::string sized = "POST / HTTP/1.1\r\ncontent-length: 100000\r\n\r\n";
    const std::string chunked = "POST / HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n";
    struct Case {
        std::string name;
        BodyLimits limits;
        std::string head;
        std::string sent;
        BodyOutcome outcome;
    };
    const auto as_is = [](BodyLimits&) {};
    const Case cases[] = {
        {"a pause", body_limits(100'000, [](BodyLimits& l) { l.pause = 300ms; }), sized, "abc",
         BodyOutcome::stopped},
        {"below the pace",
         body_limits(100'000,
                     [](BodyLimits& l) {
                         l.min_bytes_per_second = 1000;
                         l.rate_grace = 200ms;
                     }),
         sized, "abc", BodyOutcome::too_slow},
        {"past the deadline", body_limits(100'000, [](BodyLimits& l) { l.until = Clock::now(); }), sized,
         "abc", BodyOutcome::stopped},
        {"a length over the size", body_limits(10, as_is), sized, "", BodyOutcome::too_large},
        {"a chunk over the size", body_limits(10, as_is), chunked, "b\r\n" + std::string(11, 'x') + "\r\n",
         BodyOutcome::too_large},
        {"whole", body_limits(100'000, as_is), sized, std::string(100'000, 'x'), BodyOutcome::whole},
    };
    for (const Case& c : cases) {
        auto read = read_one(small_head(), c.limits);
        auto socket = client();
        send(socket, c.head + c.sent);
        ASSERT_EQ(read.wait_for(patience), std::future_status::ready) << c.name;
        const Outcome outcome = read.get();
        ASSERT_EQ(outcome.head, HeadOutcome::whole) << c.name;
        EXPECT_EQ(outcome.body, c.outcome) << c.name;
        if (c.outcome == BodyOutcome::whole) {
            EXPECT_EQ(outcome.body_bytes, c.sent);
        }
    }
}

} // namespace
