// Device event streams from a scripted local server: the stream request's checks, the records cut from the
// server's body in each of its framings, the ends (clean, failed, stopped), and the relay and home sinks.

#include "relay/forward/forward.hpp"
#include "relay/forward/home_sink.hpp"
#include "relay/forward/relay_sink.hpp"
#include "relay/forward/stream_local.hpp"
#include "relay/tests/forward_fixture.hpp"

#include <latch>
#include <thread>

namespace {

using namespace varnel_relay_test;
using namespace std::chrono_literals;
using Answer = varnel_test::DeviceSim::Answer;
using Outcome = forward::Forwarded<void>;

// Takes the body already encoded, with size lines and line ends, so that tests can also send
// broken chunks.
varnel_test::Reply chunked(std::string encoded) {
    auto reply = varnel_test::Reply::event_stream();
    reply.headers.emplace_back("transfer-encoding", "chunked");
    return reply.then(std::move(encoded));
}

// opened() seals a request on the device and has it checked, run() streams the answer for it, and
// records_ and body() show what the device received. The request has to be the one opened(),
// because its id is needed to open the records.
class Streams : public ForwardFixture {
protected:
    // A stream request of the device, opened and checked.
    proto::RequestHeader opened(std::string path = "/events?hours=24",
                                std::map<std::string, std::string> headers = {}) {
        const auto sealed =
            device_.seal_request({.method = "GET", .path = std::move(path), .headers = headers});
        auto header = forward::open_stream(*shared_, device_id, keys_, sealed.envelope);
        EXPECT_TRUE(header) << header.error();
        // On a refusal the test fails and an empty header is returned, so the caller needn't
        // check.
        return header.value_or(proto::RequestHeader{});
    }
    // Copies limits_ as they are now, so a test has to change them before it calls run().
    forward::StreamCall call_for(proto::RequestHeader request) const {
        return {.server_url = server_.url(),
                .route = forward::Route::relay,
                .device_id = std::string(device_id),
                .k_m2w = keys_.kM2W,
                .reply_headers = forward::reply_headers(shared_->surroundings(), "https://relay.example",
                                                        forward::LanAddress::as_known),
                .request = std::move(request),
                .limits = limits_};
    }
    // Runs the stream to its end, opening every record (the last run's only) on the device as it comes.
    Outcome run(const proto::RequestHeader& request, relay::StopSignal& stop,
                const std::function<bool(const Answer&)>& more = {}) {
        records_.clear();
        // records_.size() is the index the next record has to open under, starting at 0. A record
        // that doesn't open fails the test and is kept as an empty answer, so the later indexes
        // stay in step.
        const forward::Sink sink = [&](std::span<const std::uint8_t> record) {
            auto answer = device_.open_stream_record(request.id, records_.size(), record);
            EXPECT_TRUE(answer) << "record " << records_.size() << " opens";
            records_.push_back(answer.value_or(Answer{}));
            return !more || more(records_.back());
        };
        return forward::stream_local(call_for(request), stop, sink);
    }
    // The stop signal is never raised here: the stream ends by the server or by an error.
    Outcome run(const proto::RequestHeader& request) {
        relay::StopSignal stop;
        return run(request, stop);
    }
    std::string body() const {
        std::string all;
        // Starts at 1 because record 0 carries the status and headers. With no records at all the
        // result is empty.
        for (std::size_t i = 1; i < records_.size(); ++i) {
            all += records_[i].body;
        }
        return all;
    }

    forward::StreamLimits limits_{};
    std::vector<Answer> records_;
};

TEST_F(Streams, AStreamRequestIsAGetOfTheEvents) {
    struct Case {
        std::string what;
        std::string method;
        std::string path;
        std::string code; // empty: accepted
    };
    // The path has to be /events exactly, alone or followed by a query, so /eventsx and /events/x
    // fail although they begin the same. The body sent along doesn't matter: the accepted cases
    // have one too.
    const Case cases[] = {
        {"the hours wanted", "GET", "/events?hours=24", ""},
        {"no query", "GET", "/events", ""},
        {"a further segment", "GET", "/events/x", "bad_path"},
        {"more letters", "GET", "/eventsx", "bad_path"},
        {"short of it", "GET", "/event", "bad_path"},
        {"a fragment", "GET", "/events?hours=1#x", "bad_path"},
        {"a space", "GET", "/events? hours", "bad_path"},
        {"POST", "POST", "/events", "bad_method"},
    };
    for (const auto& c : cases) {
        const auto sealed = device_.seal_request({.method = c.method, .path = c.path, .body = "ignored"});
        EXPECT_EQ(error_of(forward::open_stream(*shared_, device_id, keys_, sealed.envelope), ""), c.code)
            << c.what;
    }
    const auto sealed = device_.seal_request({.method = "GET", .path = "/events", .id = "same"});
    EXPECT_TRUE(forward::open_stream(*shared_, device_id, keys_, sealed.envelope));
    // The very same envelope a second time is refused by its request id.
    EXPECT_EQ(error_of(forward::open_stream(*shared_, device_id, keys_, sealed.envelope), ""),
              "replayed_request");
    // Under another device's id the envelope doesn't open at all. That is reported first, although
    // this request was already used and would also count as replayed.
    EXPECT_EQ(error_of(forward::open_stream(*shared_, "dev-other", keys_, sealed.envelope), ""),
              "cannot_open");
}

TEST_F(Streams, AnErrorAnswerComesAsRecordZeroThenItsBody) {
    const std::string error = R"({"error":"unknown_servers"})";
    ASSERT_EQ(error.size(), 27u);
    auto reply = varnel_test::Reply::json(401, error);
    reply.headers.emplace_back("content-length", "27");
    server_.route("GET", "/events", reply);
    // Only the exact name x-varnel-client-route is passed on, in whatever case and as the device
    // spelled it. The shorter and the longer name are dropped.
    const auto request = opened("/events?hours=24", {{"X-Varnel-Client-Route", "direct"},
                                                     {"x-varnel-client", "watch"},
                                                     {"x-varnel-client-route-x", "no"}});
    // A 401 is an answer like any other: the call succeeds and the status reaches the device in
    // the records.
    ASSERT_TRUE(run(request)) << "ends without an error";

    ASSERT_EQ(records_.size(), 2u);
    EXPECT_EQ(records_[0].status, 401);
    EXPECT_EQ(records_[0].body, "");
    // Of the server's own headers only the content type reaches the device, not content-length or
    // connection; the others come from reply_headers.
    const std::map<std::string, std::string> first{{"content-type", "application/json"},
                                                   {"x-varnel-host-name", "Studio"},
                                                   {"x-varnel-lan-url", "http://192.168.1.20:8788"},
                                                   {"x-varnel-relay-url", "https://relay.example"}};
    EXPECT_EQ(records_[0].headers, first);
    // Later records repeat the status but carry no headers.
    EXPECT_EQ(records_[1].status, 401);
    EXPECT_TRUE(records_[1].headers.empty());
    EXPECT_EQ(records_[1].body, error);

    const auto sent = server_.requests_to("GET", "/events");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/events?hours=24");
    const std::vector<std::pair<std::string, std::string>> head{{"host", server_.url().substr(7)},
                                                                {"accept", "text/event-stream"},
                                                                {"connection", "close"},
                                                                {"x-varnel-route", "relay"},
                                                                {"X-Varnel-Client-Route", "direct"},
                                                                {"authorization", "Bearer " + token_}};
    EXPECT_EQ(sent[0].headers, head);
    // lan_asks_ is shared under mutex_. The stream has to leave exactly one entry, false, as
    // call_for asks for the LAN address as_known.
    const std::lock_guard lock(mutex_);
    EXPECT_EQ(lan_asks_, std::vector<bool>{false});
}

TEST_F(Streams, ChunkedBodiesAreCutAtRecordSizeAndNeverAcrossChunks) {
    const std::string big(40'000, 'e');
    // Three chunks of 40,000, 26 and 5 bytes. The second size is written 1A with an extension
    // after it, so uppercase digits have to be read and everything from the semicolon on skipped.
    server_.route("GET", "/events",
                  chunked(fmt::format("{:x}\r\n{}\r\n1A;name=value\r\n{}\r\n5\r\nhello\r\n0\r\n\r\n",
                                      big.size(), big, std::string(26, 'z'))));
    ASSERT_TRUE(run(opened()));
    EXPECT_EQ(body(), big + std::string(26, 'z') + "hello");
    std::size_t offset = 0;
    for (std::size_t i = 1; i < records_.size(); ++i) {
        const std::size_t size = records_[i].body.size();
        EXPECT_LE(size, forward::record_limit) << "record " << i;
        // The chunks meet at offsets 40,000 and 40,026. A record crosses if it starts before such
        // a point and ends after it; one that ends exactly there is fine.
        const bool crosses =
            (offset < 40'000 && offset + size > 40'000) || (offset < 40'026 && offset + size > 40'026);
        EXPECT_FALSE(crosses) << "record " << i << " spans two chunks";
        offset += size;
    }
    EXPECT_EQ(records_[0].headers.at("content-type"), "text/event-stream");
}

TEST_F(Streams, EachFramingEndsAsItShould) {
    struct Case {
        std::string what;
        varnel_test::Reply reply;
        std::string body;
        std::string error; // empty: a clean end
    };
    auto sized = varnel_test::Reply::event_stream().then("12345");
    sized.headers.emplace_back("content-length", "5");
    auto short_of_length = varnel_test::Reply::event_stream().then("123");
    short_of_length.headers.emplace_back("content-length", "5");
    // With a length of 0 the stream ends after the head, and the bytes that follow it are not
    // passed on.
    auto none = varnel_test::Reply::event_stream().then("ignored");
    none.headers.emplace_back("content-length", "0");
    // Without a length or chunks the server's closing is the proper end; with either, closing
    // early is an error. Bytes that arrived before the error still reach the device: a promises 10
    // bytes, 3 come, and abc is delivered. The size of 17 digits is 2^64 + 1, which would pass for
    // 1 if it wrapped round in 64 bits.
    const Case cases[] = {
        {"a known length", sized, "12345", ""},
        {"a length of 0", none, "", ""},
        {"until the server closes",
         varnel_test::Reply::event_stream().then("data: 1\n\n").then("data: 2\n\n"), "data: 1\n\ndata: 2\n\n",
         ""},
        {"closed before the length", short_of_length, "123", "server_read_failed: closed"},
        {"closed inside a chunk", chunked("a\r\nabc"), "abc", "server_read_failed: closed"},
        {"letters for a size", chunked("zz\r\nabc\r\n0\r\n\r\n"), "", "server_read_failed: bad chunk"},
        {"an empty size line", chunked("\r\nabc\r\n0\r\n\r\n"), "", "server_read_failed: bad chunk"},
        {"a size of 17 hex digits", chunked("10000000000000001\r\nabc\r\n0\r\n\r\n"), "",
         "server_read_failed: bad chunk"},
    };
    for (const auto& c : cases) {
        server_.route("GET", "/events", c.reply);
        const auto ended = run(opened());
        EXPECT_EQ(error_of(ended, ""), c.error) << c.what;
        EXPECT_EQ(body(), c.body) << c.what;
        // Even a stream that fails in its body has sent the status and headers by then.
        EXPECT_FALSE(records_.empty()) << c.what << ": record 0 comes first";
    }
}

TEST_F(Streams, AHeadTooLargeOrWithTooManyFieldsIsRefused) {
    // The fake writes its status line, content type and connection fields, then ours, then the blank line.
    const std::size_t fixed = std::string_view("HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\n"
                                               "connection: close\r\nx-pad: \r\n\r\n")
                                  .size();
    // Pads the head to exactly size bytes, blank line included: 16,304 letters for 16,384. The
    // size mustn't be less than fixed, as the subtraction is unsigned.
    const auto head_of = [&](std::size_t size) {
        auto reply = varnel_test::Reply::event_stream().then("data: 1\n\n");
        reply.headers.emplace_back("x-pad", std::string(size - fixed, 'p'));
        return reply;
    };
    // One byte over the limit fails before record 0, so the device gets nothing; exactly 16,384
    // bytes pass.
    server_.route("GET", "/events", head_of(16'385));
    EXPECT_EQ(error_of(run(opened()), ""), "server_read_failed: head too large");
    EXPECT_TRUE(records_.empty());

    server_.route("GET", "/events", head_of(16'384));
    EXPECT_TRUE(run(opened()));
    EXPECT_EQ(body(), "data: 1\n\n");

    auto crowded = varnel_test::Reply::event_stream();
    for (int i = 0; i < 30; ++i) { // beside the content type and connection fields
        crowded.headers.emplace_back("x-field-" + std::to_string(i), "v");
    }
    server_.route("GET", "/events", crowded);
    EXPECT_TRUE(run(opened())) << "32 fields are room enough";
    // The 33rd field is one too many and makes the whole response bad.
    crowded.headers.emplace_back("x-one-more", "v");
    server_.route("GET", "/events", crowded);
    EXPECT_EQ(error_of(run(opened()), ""), "server_read_failed: bad response");
}

TEST_F(Streams, AddressesThatCannotBeStreamedFrom) {
    auto call = call_for(opened());
    relay::StopSignal stop;
    const forward::Sink sink = [](std::span<const std::uint8_t>) { return true; };
    // The scheme is checked before connecting: even with a server running, it sees no request.
    call.server_url = "https://127.0.0.1:8787";
    EXPECT_EQ(error_of(forward::stream_local(call, stop, sink), ""),
              "server_unreachable: not an http:// address");
    EXPECT_TRUE(server_.requests().empty()) << "nothing was sent, not even a proof";
    call.server_url = "http://127.0.0.1:1";
    // Nothing is expected to listen on port 1. Only the start of the error is compared.
    EXPECT_TRUE(error_of(forward::stream_local(call, stop, sink), "").starts_with("server_unreachable: "));
}

TEST_F(Streams, AStopEndsARunningStreamWithoutAnError) {
    // keep_open leaves the connection open after the data, so the stream could wait for more and
    // only the stop ends it.
    server_.route("GET", "/events", varnel_test::Reply::event_stream().then("data: first\n\n").keep_open());
    relay::StopSignal stop;
    std::latch first_data(1);
    // Stops the stream from another thread once the first data has arrived. It is declared after
    // stop and first_data, so it is joined before they are destroyed.
    std::jthread stopper([&] {
        first_data.wait();
        stop.stop();
    });
    bool counted = false;
    const auto ended = run(opened(), stop, [&](const Answer& record) {
        // Record 0 has an empty body and doesn't count as data. The flag keeps the latch from
        // being counted below zero if the data comes in several records.
        if (!record.body.empty() && !counted) {
            counted = true;
            first_data.count_down();
        }
        return true;
    });
    // If no data came, the stopper would wait for ever and its join at the end of the test would
    // hang.
    if (!counted) {
        first_data.count_down(); // the stopper is not left waiting
    }
    EXPECT_TRUE(ended) << ended.error();
    EXPECT_EQ(body(), "data: first\n\n");

    relay::StopSignal stopped_before;
    // Stopped before it starts, the stream ends without an error and without even record 0.
    stopped_before.stop();
    EXPECT_TRUE(run(opened(), stopped_before));
    EXPECT_TRUE(records_.empty());
}

TEST_F(Streams, ASilentServerEndsTheStreamAfterTheReadTimeOut) {
    // Long enough for the first record to arrive on a loaded machine; only the silence after it must end it.
    limits_.read = 2s;
    server_.route("GET", "/events", varnel_test::Reply::event_stream().then("data: first\n\n").keep_open());
    // The server neither sends nor closes any more, so only the read limit can end the stream.
    // Unlike a stop this is an error, but the data received before it stays delivered.
    const auto ended = run(opened());
    EXPECT_TRUE(error_of(ended, "").starts_with("server_read_failed: ")) << error_of(ended, "");
    EXPECT_EQ(body(), "data: first\n\n");
}

TEST_F(Streams, TheSinksStopWhenTheSlotIsNoLongerLiveOrTheRelayQueueIsFull) {
    auto granted = start(relay::Shared::begin_stream(shared_, std::string(device_id), keys_));
    ASSERT_TRUE(*granted && **granted);
    // The three stars go through the shared pointer, the optional and the expected. The reference
    // points into granted, which has to stay alive as long as the sinks.
    const relay::StreamSlot& slot = ***granted;
    auto stream = std::make_shared<relay::TunneledStream>();
    std::vector<proto::Frame> frames;
    // This variable doesn't get in the way of relay::queued_limit below: a name before :: is
    // looked up among namespaces and types only.
    const auto relay = forward::relay_sink(
        slot, stream,
        [&](proto::Frame f) {
            frames.push_back(std::move(f));
            return true;
        },
        5);
    const proto::Bytes record{1, 2, 3};
    for (std::uint64_t i = 0; i < relay::queued_limit; ++i) {
        ASSERT_TRUE(relay(record)) << i;
    }
    // The sink counts each record it hands on in stream->queued and refuses at the limit. The
    // refused record is not sent, so there are still 64 frames.
    EXPECT_FALSE(relay(record)) << "64 records wait for the socket already";
    ASSERT_EQ(frames.size(), relay::queued_limit);
    // Each record becomes the body of one Chunk frame under the request id given to the sink,
    // unchanged.
    EXPECT_EQ(frames[0].header.kind, proto::Header::Kind(proto::Header::Chunk{.rid = 5}));
    EXPECT_EQ(frames[0].body, record);
    stream->queued.fetch_sub(1); // the socket took one
    EXPECT_TRUE(relay(record));

    std::string written;
    bool writable = true;
    forward::HomeSink home(slot, [&](std::string_view bytes) {
        written += bytes;
        return writable;
    });
    // The first record makes the sink write the response head before it, once for the whole
    // stream.
    EXPECT_TRUE(home(record));
    EXPECT_TRUE(home.wrote_head());
    const proto::Bytes longer(26, 'x');
    EXPECT_TRUE(home(longer));
    // Each record is one HTTP chunk with its size in lowercase hex: 3 for the first and 1a for the
    // 26 bytes of the second.
    EXPECT_EQ(written, std::string(forward::home_stream_head) + "3\r\n\x01\x02\x03\r\n1a\r\n" +
                           std::string(26, 'x') + "\r\n");
    // A writer that fails makes the sink return false, just like a slot that has ended.
    writable = false;
    EXPECT_FALSE(home(record));

    slot.stop()->stop();
    // The queue was full again, so it is emptied here; otherwise the refusal below could come from
    // the queue and not from the slot.
    stream->queued = 0;
    EXPECT_FALSE(relay(record)) << "a stopped slot";
    // A new sink on the stopped slot: its writer would accept, but the slot is checked first, so
    // not even the head goes out and wrote_head() stays false.
    forward::HomeSink late(slot, [&](std::string_view) { return true; });
    EXPECT_FALSE(late(record));
    EXPECT_FALSE(late.wrote_head());
}

} // namespace
