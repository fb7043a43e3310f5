// The relay's stream worker: a slot, the records as `chunk` frames, and one `end` with the error's code
// word, none after a cancel; a device that stops reading ends its stream at 64 queued records.

#include "relay/tests/forward_fixture.hpp"
#include "relay/tunnel/stream_worker.hpp"

#include <boost/asio/thread_pool.hpp>

namespace {

using namespace varnel_relay_test;
namespace tunnel = varnel_desktop::relay::tunnel;
using End = proto::Header::End;

// Each test scripts the local server's reply for /events, calls run, and checks the frames the
// worker handed over and the stream's state afterwards. run drives one worker from a sealed device
// request to its end and may be called repeatedly in a test, since it leaves no frames behind for
// the next call.
class StreamWorker : public ForwardFixture {
protected:
    // Runs the worker for a stream request of the device to its end; the frames it sent.
    std::vector<proto::Frame> run(std::uint64_t rid, std::shared_ptr<relay::TunneledStream> stream,
                                  const std::function<void(const proto::Frame&)>& seen = {}) {
        const auto sealed = device_.seal_request({.method = "GET", .path = "/events"});
        auto request = forward::open_stream(*shared_, device_id, keys_, sealed.envelope);
        EXPECT_TRUE(request);
        request_id_ = sealed.id;
        // Added before the worker starts, so that finding no entry for rid afterwards shows the
        // worker removed it.
        table_->add(rid, stream);
        tunnel::StreamJob job{.shared = shared_,
                              .frames =
                                  [this, seen](proto::Frame frame) {
                                      // seen runs under this lock and before the frame is stored,
                                      // so it must not take frames_lock_ again, and a frame it
                                      // reacts to is still among those returned.
                                      const std::lock_guard lock(frames_lock_);
                                      if (seen) {
                                          seen(frame);
                                      }
                                      frames_.push_back(std::move(frame));
                                      return true;
                                  },
                              .server_url = server_.url(),
                              .relay_url = "https://relay.example",
                              .streams = table_,
                              .stream = stream,
                              .request = request.value_or(proto::RequestHeader{}),
                              .device_id = std::string(device_id),
                              .keys = keys_,
                              .rid = rid,
                              .waiting = shared_->streams_waiting.hold()};
        bool done = false;
        boost::asio::co_spawn(io_, tunnel::stream_worker(std::move(job), pool_.get_executor()),
                              [&done](std::exception_ptr error) {
                                  // Set before the rethrow, which leaves through io_.run() and
                                  // fails the test with the worker's own exception.
                                  done = true;
                                  if (error) {
                                      std::rethrow_exception(error);
                                  }
                              });
        // An io_context that ran out of work stays stopped. Without the restart a second run in
        // the same test would return at once with done still false.
        io_.restart();
        io_.run();
        EXPECT_TRUE(done);
        EXPECT_EQ(table_->find(rid), nullptr) << "the stream left the connection's table";
        EXPECT_EQ(shared_->streams_waiting.count(), 0u);
        const std::lock_guard lock(frames_lock_);
        // Empties frames_, so the next run starts from none.
        return std::exchange(frames_, {});
    }

    std::shared_ptr<tunnel::StreamTable> table_ = std::make_shared<tunnel::StreamTable>();
    std::mutex frames_lock_;
    std::vector<proto::Frame> frames_;
    // The id of the latest run's request; the device needs it to open the records sent in answer.
    std::string request_id_;
    // Declared last and so destroyed first: its threads are joined while the frames and their lock
    // still exist.
    boost::asio::thread_pool pool_{2};
};

TEST_F(StreamWorker, SendsTheRecordsThenAnEndWithTheCodeOfItsError) {
    auto sized = varnel_test::Reply::event_stream().then("data: 1\n\n");
    // The body "data: 1\n\n" is exactly 9 bytes, so the reply ends cleanly after it.
    sized.headers.emplace_back("content-length", "9");
    server_.route("GET", "/events", sized);
    auto frames = run(3, std::make_shared<relay::TunneledStream>());
    // Record 0 carries the headers, record 1 the body, and the third frame is the end.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].header.kind, proto::Header::Kind(proto::Header::Chunk{.rid = 3}));
    const auto first = device_.open_stream_record(request_id_, 0, frames[0].body);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->headers.at("x-varnel-relay-url"), "https://relay.example");
    EXPECT_EQ(device_.open_stream_record(request_id_, 1, frames[1].body)->body, "data: 1\n\n");
    EXPECT_EQ(frames[2].header.kind, proto::Header::Kind(End{.rid = 3, .error = std::nullopt}));

    server_.route("GET", "/events", [&] {
        // "zz" is no hexadecimal chunk size, so reading fails after the headers: record 0 has gone
        // out and the end carries the error.
        auto reply = varnel_test::Reply::event_stream().then("zz\r\n");
        reply.headers.emplace_back("transfer-encoding", "chunked");
        return reply;
    }());
    frames = run(4, std::make_shared<relay::TunneledStream>());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].header.kind, proto::Header::Kind(End{.rid = 4, .error = "server_read_failed"}))
        << "only the code before the colon";

    // A listener that can't prove it holds the token this Mac has gets nothing but its health asked.
    const auto streams_asked = server_.requests_to("GET", "/events").size();
    const varnel_test::ScopedEnv impostor_token("VARNEL_TOKEN", api_test::fresh_token());
    frames = run(5, std::make_shared<relay::TunneledStream>());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.kind, proto::Header::Kind(End{.rid = 5, .error = "server_unverified"}));
    EXPECT_EQ(server_.requests_to("GET", "/events").size(), streams_asked);
}

TEST_F(StreamWorker, ACancelledStreamEndsWithoutAnEnd) {
    // The reply is kept open, so the second run ends through the cancel and not through the end of
    // the body.
    server_.route("GET", "/events", varnel_test::Reply::event_stream().then("data: 1\n\n").keep_open());
    auto before = std::make_shared<relay::TunneledStream>();
    before->cancel();
    EXPECT_TRUE(run(6, before).empty()) << "cancelled before the worker attached its stop signal";
    EXPECT_TRUE(server_.requests_to("GET", "/events").empty());

    auto during = std::make_shared<relay::TunneledStream>();
    const auto frames = run(7, during, [&](const proto::Frame& frame) {
        // The 9 byte body record falls below this bound, while record 0 with its headers lies
        // above it; the cancel thus comes after the stream is under way.
        if (frame.body.size() > proto::sealed_overhead + 200) {
            return; // record 0, with its headers
        }
        during->cancel();
    });
    ASSERT_FALSE(frames.empty());
    for (const auto& frame : frames) {
        EXPECT_TRUE(std::holds_alternative<proto::Header::Chunk>(frame.header.kind));
    }
}

TEST_F(StreamWorker, ADeviceThatStopsReadingEndsItsStreamAtSixtyFourQueuedRecords) {
    std::string many;
    for (int i = 0; i < 100; ++i) {
        // One chunk of one byte: size line "1", then "x". A hundred of them offer more records
        // than the limit of 64 lets through.
        many += "1\r\nx\r\n";
    }
    auto reply = varnel_test::Reply::event_stream().then(many + "0\r\n\r\n");
    reply.headers.emplace_back("transfer-encoding", "chunked");
    server_.route("GET", "/events", reply);
    auto stream = std::make_shared<relay::TunneledStream>();
    const auto frames = run(8, stream);
    // 64 records, the one with the headers included, and then the end: 65 frames.
    ASSERT_EQ(frames.size(), relay::queued_limit + 1);
    EXPECT_EQ(frames.back().header.kind, proto::Header::Kind(End{.rid = 8, .error = std::nullopt}));
    // Nothing in the test lowers the count as a reading device's connection would, so it stays at
    // the limit; the end frame isn't counted.
    EXPECT_EQ(stream->queued.load(), relay::queued_limit);
}

} // namespace
