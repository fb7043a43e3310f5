// The feed's bounded channel and its streamed answer, in process: the cut-off of a subscriber that falls
// behind, the drop of one over its byte budget, the quiet-time ping, and the framing of the events on a real
// loopback connection.
#include "server/captures/feed/feed_channel.hpp"
#include "server/captures/feed/feed_fanout.hpp"
#include "server/captures/subscription.hpp"
#include "server/http/router.hpp"
#include "server/http/routes/events.hpp"
#include "server/http/server.hpp"
#include "server/listener.hpp"
#include "server/runtime.hpp"
#include "tests/support/event_stream.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/tcp_state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace varnel_server;
using captures::feed::FeedReceiver;
using Kind = captures::feed::FeedReceiver::Received::Kind;

namespace {

wire::ConversationChange change(int n) {
    wire::ConversationChange c;
    c.id = "thread-" + std::to_string(n);
    return c;
}

// The thread id of a thread change, read back from its stream event.
std::string id_of(const captures::feed::FeedItem& item) {
    const std::string& text = *item.text;
    const auto data = text.find("data: ");
    return nlohmann::json::parse(text.substr(data + 6))["id"];
}

std::string id_of(const FeedReceiver::Received& received) {
    return id_of(*received.item);
}

// Runs one receive on the runtime and waits for it.
FeedReceiver::Received receive(Runtime& runtime, FeedReceiver& receiver, std::chrono::milliseconds quiet) {
    return asio::co_spawn(runtime.io(), receiver.next(quiet), asio::use_future).get();
}

} // namespace

TEST(FeedChannel, ASubscriberThatFallsBehindIsCutOffAfterWhatWasQueued) {
    Runtime runtime(2);
    auto [sender, receiver] = captures::feed::feed_channel();
    for (int i = 0; i < 1024; ++i) {
        sender->send(change(i));
    }
    EXPECT_FALSE(sender->cut_off());
    sender->send(change(1024)); // the 1025th untaken event does not fit
    EXPECT_TRUE(sender->cut_off());
    sender->send(change(1025));

    for (int i = 0; i < 1024; ++i) {
        const auto got = receive(runtime, receiver, 5s);
        ASSERT_EQ(got.kind, Kind::event) << i;
        EXPECT_EQ(id_of(got), "thread-" + std::to_string(i));
    }
    EXPECT_EQ(receive(runtime, receiver, 5s).kind, Kind::ended);
    EXPECT_EQ(receive(runtime, receiver, 5s).kind, Kind::ended);
}

TEST(FeedChannel, TheEndIsSeenAlsoByAReceiverThatDrainedBeforeTheCut) {
    Runtime runtime(2);
    auto [sender, receiver] = captures::feed::feed_channel(2);
    sender->send(change(0));
    sender->send(change(1));
    EXPECT_EQ(id_of(receive(runtime, receiver, 5s)), "thread-0");
    sender->send(change(2));
    sender->send(change(3)); // full again: cut off behind 1 and 2
    EXPECT_TRUE(sender->cut_off());
    EXPECT_EQ(id_of(receive(runtime, receiver, 5s)), "thread-1");
    EXPECT_EQ(id_of(receive(runtime, receiver, 5s)), "thread-2");
    EXPECT_EQ(receive(runtime, receiver, 5s).kind, Kind::ended);
}

TEST(FeedChannel, QuietTimeAndAWaitingReceiver) {
    Runtime runtime(2);
    auto [sender, receiver] = captures::feed::feed_channel();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(receive(runtime, receiver, 100ms).kind, Kind::quiet);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    EXPECT_EQ(receive(runtime, receiver, 10ms).kind, Kind::quiet);

    auto waiting = asio::co_spawn(runtime.io(), receiver.next(10s), asio::use_future);
    std::this_thread::sleep_for(50ms);
    sender->send(change(7));
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    const auto got = waiting.get();
    ASSERT_EQ(got.kind, Kind::event);
    EXPECT_EQ(id_of(got), "thread-7");
}

TEST(FeedChannel, EventsPutTheQuietTimeOffAndAQuietStreamIsStillPingedAfterThem) {
    Runtime runtime(2);
    auto [sender, receiver] = captures::feed::feed_channel();
    // Each event comes within its own wait's quiet time, the later ones long after the first wait's.
    for (int i = 0; i < 5; ++i) {
        auto waiting = asio::co_spawn(runtime.io(), receiver.next(1s), asio::use_future);
        std::this_thread::sleep_for(300ms);
        sender->send(change(i));
        const auto got = waiting.get();
        ASSERT_EQ(got.kind, Kind::event) << i;
        EXPECT_EQ(id_of(got), "thread-" + std::to_string(i));
    }
    auto started = std::chrono::steady_clock::now();
    auto waiting = asio::co_spawn(runtime.io(), receiver.next(1s), asio::use_future);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get().kind, Kind::quiet);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);

    // A shorter quiet time than the one of the wait before is kept too.
    waiting = asio::co_spawn(runtime.io(), receiver.next(1h), asio::use_future);
    std::this_thread::sleep_for(20ms);
    sender->send(change(9));
    EXPECT_EQ(id_of(waiting.get()), "thread-9");
    started = std::chrono::steady_clock::now();
    waiting = asio::co_spawn(runtime.io(), receiver.next(100ms), asio::use_future);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get().kind, Kind::quiet);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
}

TEST(FeedChannel, EachOfManyWaitingStreamsGetsEveryAnnouncementInOrder) {
    Runtime runtime(2);
    // More streams than one shard takes: the announcements go through several shards, and the stalled stream
    // joins one that has readers.
    constexpr int streams = 80;
    constexpr std::size_t announcements = 50;
    const captures::feed::FeedShards shards(runtime.io().get_executor());
    captures::feed::FeedFanout fanout(shards);
    std::vector<std::future<std::vector<std::string>>> seen;
    for (int i = 0; i < streams; ++i) {
        auto [sender, receiver] = captures::feed::feed_channel();
        fanout.add(static_cast<std::uint64_t>(i), sender, fanout.next_shard());
        // Each stream on a strand of its own, as a connection is.
        auto reading = [receiver =
                            std::move(receiver)]() mutable -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> ids;
            while (ids.size() < announcements) {
                const auto got = co_await receiver.next(30s);
                if (got.kind != Kind::event) {
                    break;
                }
                ids.push_back(id_of(got));
            }
            co_return ids;
        };
        seen.push_back(asio::co_spawn(asio::make_strand(runtime.io()), std::move(reading), asio::use_future));
    }
    // A stream that reads nothing, with room for fewer events than are announced: it is dropped, and the
    // others go on.
    auto [stalled, stalled_receiver] = captures::feed::feed_channel(
        captures::feed::feed_capacity, 10 * captures::feed::feed_item(change(0)).size());
    fanout.add(std::uint64_t{streams}, stalled, fanout.next_shard());
    // One that leaves before the announcements, which then miss it.
    auto [gone, gone_receiver] = captures::feed::feed_channel();
    fanout.add(std::uint64_t{streams} + 1, gone, fanout.next_shard());
    fanout.remove(std::uint64_t{streams} + 1);
    EXPECT_EQ(fanout.size(), static_cast<std::size_t>(streams + 1));

    std::vector<std::string> expected;
    for (std::size_t n = 0; n < announcements; ++n) {
        fanout.publish(captures::feed::feed_item(change(static_cast<int>(n))));
        expected.push_back("thread-" + std::to_string(n));
        if (n % 7 == 0) {
            std::this_thread::sleep_for(
                1ms); // some streams wait again in between, others take several at once
        }
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i].wait_for(30s), std::future_status::ready) << i;
        EXPECT_EQ(seen[i].get(), expected) << i;
    }
    // Its shard's readers, added before it, had every announcement: its shard's handlers came past its
    // cut-off.
    EXPECT_TRUE(stalled->cut_off());
    EXPECT_EQ(receive(runtime, stalled_receiver, 5s).kind, Kind::ended);
    EXPECT_EQ(receive(runtime, gone_receiver, 10ms).kind, Kind::quiet);
}

TEST(FeedChannel, ASenderDroppedWithItsPipelineEndsTheFeedAfterItsEvents) {
    Runtime runtime(2);
    auto [sender, receiver] = captures::feed::feed_channel();
    auto waiting = asio::co_spawn(runtime.io(), receiver.next(10s), asio::use_future);
    std::this_thread::sleep_for(20ms);
    sender->send(change(1));
    EXPECT_EQ(id_of(waiting.get()), "thread-1");
    sender->send(change(2));
    sender.reset();
    EXPECT_EQ(id_of(receive(runtime, receiver, 5s)), "thread-2");
    EXPECT_EQ(receive(runtime, receiver, 5s).kind, Kind::ended);
}

TEST(FeedChannel, AGoneStreamCutsTheSenderOffAtItsNextEvent) {
    Runtime runtime(2);
    auto [sender, receiver] = captures::feed::feed_channel();
    { const FeedReceiver gone = std::move(receiver); }
    EXPECT_FALSE(sender->cut_off());
    sender->send(change(0));
    EXPECT_TRUE(sender->cut_off());
}

TEST(FeedChannel, ASubscriberOverItsByteBudgetIsDroppedAtOnce) {
    const std::size_t event_bytes = captures::feed::feed_item(change(0)).size();
    struct Case {
        const char* name;
        int sent_before; // events sent before the stream takes any
        int taken;       // events the stream takes, the last of them still on its way
        int sent_after;
        bool dropped;
    };
    // A budget of three events; the event on its way counts until the stream asks for the next one.
    const Case cases[] = {
        {"up to the budget", 3, 0, 0, false},           {"one more than the budget", 4, 0, 0, true},
        {"the event on its way counts", 3, 1, 1, true}, {"an event written makes room", 3, 2, 1, false},
        {"a stream that keeps up", 1, 1, 60, false},
    };
    Runtime runtime(2);
    for (const auto& c : cases) {
        auto [sender, receiver] =
            captures::feed::feed_channel(captures::feed::feed_capacity, 3 * event_bytes);
        int drops = 0;
        receiver.on_drop([&drops] { ++drops; });
        int n = 0;
        for (int i = 0; i < c.sent_before; ++i) {
            sender->send(change(n++));
        }
        int next_taken = 0;
        for (int i = 0; i < c.taken; ++i) {
            ASSERT_EQ(id_of(receive(runtime, receiver, 5s)), "thread-" + std::to_string(next_taken++))
                << c.name;
        }
        for (int i = 0; i < c.sent_after; ++i) {
            sender->send(change(n++));
            if (c.sent_before == c.taken && !c.dropped) { // keeping up: each is taken as it comes
                ASSERT_EQ(id_of(receive(runtime, receiver, 5s)), "thread-" + std::to_string(next_taken++))
                    << c.name;
            }
        }
        EXPECT_EQ(sender->cut_off(), c.dropped) << c.name;
        EXPECT_EQ(drops, c.dropped ? 1 : 0) << c.name;
        if (c.dropped) {
            // What was queued is let go: the stream ends without it.
            EXPECT_EQ(receive(runtime, receiver, 5s).kind, Kind::ended) << c.name;
            sender->send(change(n++));
            EXPECT_EQ(drops, 1) << c.name;
        } else {
            while (next_taken < n) {
                ASSERT_EQ(id_of(receive(runtime, receiver, 5s)), "thread-" + std::to_string(next_taken++))
                    << c.name;
            }
            EXPECT_EQ(receive(runtime, receiver, 10ms).kind, Kind::quiet) << c.name;
        }
    }
}

TEST(FeedChannel, EventsTakenWithTheOneGivenCountAgainstTheBudgetUntilTheNextCall) {
    const std::size_t event_bytes = captures::feed::feed_item(change(0)).size();
    Runtime runtime(2);
    for (const bool asks_again : {false, true}) {
        auto [sender, receiver] =
            captures::feed::feed_channel(captures::feed::feed_capacity, 3 * event_bytes);
        for (int i = 0; i < 3; ++i) {
            sender->send(change(i));
        }
        EXPECT_EQ(id_of(receive(runtime, receiver, 5s)), "thread-0");
        const auto with_it = receiver.take_queued(5);
        ASSERT_EQ(with_it.size(), 2u);
        EXPECT_EQ(id_of(with_it[0]), "thread-1");
        EXPECT_EQ(id_of(with_it[1]), "thread-2");
        if (asks_again) { // all three written: the budget is free again
            auto waiting = asio::co_spawn(runtime.io(), receiver.next(10s), asio::use_future);
            std::this_thread::sleep_for(20ms);
            sender->send(change(3));
            EXPECT_EQ(id_of(waiting.get()), "thread-3");
            EXPECT_FALSE(sender->cut_off());
        } else {
            sender->send(change(3)); // three on their way and one more is over the budget
            EXPECT_TRUE(sender->cut_off());
            EXPECT_EQ(receive(runtime, receiver, 5s).kind, Kind::ended);
        }
    }
}

TEST(FeedChannel, AStreamThatStartsAfterItsSubscriberWasDroppedEndsAtOnce) {
    Runtime runtime(2);
    const captures::feed::FeedItem large = captures::feed::feed_item(change(0));
    auto [sender, receiver] = captures::feed::feed_channel(captures::feed::feed_capacity, large.size() - 1);
    sender->send(large);
    EXPECT_TRUE(sender->cut_off());
    bool dropped = false;
    receiver.on_drop([&dropped] { dropped = true; });
    EXPECT_TRUE(dropped);
    EXPECT_EQ(receive(runtime, receiver, 5s).kind, Kind::ended);
}

TEST(FeedChannel, EverySubscriberOfAnAnnouncementSharesItsBytes) {
    Runtime runtime(2);
    auto [first, first_receiver] = captures::feed::feed_channel();
    auto [second, second_receiver] = captures::feed::feed_channel();
    const captures::feed::FeedItem item = captures::feed::feed_item(change(5));
    first->send(item);
    second->send(item);
    const auto one = receive(runtime, first_receiver, 5s);
    const auto two = receive(runtime, second_receiver, 5s);
    ASSERT_EQ(one.kind, Kind::event);
    ASSERT_EQ(two.kind, Kind::event);
    EXPECT_EQ(one.item->text.get(), item.text.get());
    EXPECT_EQ(two.item->text.get(), item.text.get());
}

TEST(FeedEvents, EachEventHasItsNameAndOneLineOfData) {
    wire::Capture capture;
    capture.id = "c1";
    capture.transcript = "two\nlines";
    wire::AgentActivity activity;
    activity.capture_id = "c1";
    wire::ConversationChange renamed;
    renamed.id = "t1";
    renamed.title = "Title";
    captures::feed::Conversations snapshot;
    snapshot.list.push_back(wire::Conversation{});

    EXPECT_EQ(http::routes::events::sse(capture), "data: " + wire::write(capture) + "\n\n");
    EXPECT_EQ(http::routes::events::sse(activity),
              "event: activity\ndata: " + wire::write(activity) + "\n\n");
    EXPECT_EQ(
        http::routes::events::sse(renamed),
        "event: conversation\ndata: {\"id\":\"t1\",\"archived\":false,\"deleted\":false,\"title\":\"Title\"}"
        "\n\n");
    EXPECT_EQ(http::routes::events::sse(snapshot),
              "event: conversations\ndata: " + wire::write(snapshot.list) + "\n\n");
    EXPECT_EQ(http::routes::events::model_event("loading"), "event: model\ndata: \"loading\"\n\n");
    EXPECT_EQ(wire::write(capture).find('\n'), std::string::npos);
}

namespace {

// A server whose one route streams a feed the test sends into.
class StreamServer {
public:
    explicit StreamServer(std::chrono::milliseconds keepalive, std::size_t capacity = 4,
                          std::size_t budget = captures::feed::feed_budget_bytes)
        : runtime_(2) {
        auto listener = bind(runtime_.io(), "127.0.0.1", 0);
        if (!listener) {
            throw std::runtime_error(listener.error().text);
        }
        port_ = listener->local_endpoint().port();
        auto routes =
            std::make_shared<http::Router>([](http::api::Request&) -> asio::awaitable<http::api::Response> {
                co_return http::api::Response::json(404, "{}");
            });
        routes->add(
            "GET", "/events",
            [this, keepalive, capacity, budget](http::api::Request&) -> asio::awaitable<http::api::Response> {
                auto [sender, receiver] = captures::feed::feed_channel(capacity, budget);
                {
                    std::lock_guard lock(mutex_);
                    senders_.push_back(sender);
                }
                co_return http::routes::events::answer(http::routes::events::model_event("en-us"),
                                                       std::move(receiver), keepalive, nullptr);
            });
        asio::co_spawn(runtime_.io(),
                       http::serve_with(std::move(*listener), ServerLimits{},
                                        [routes](http::api::Request& request) { return (*routes)(request); }),
                       asio::detached);
    }

    int port() const { return port_; }
    // The sending side of the n-th stream opened, once it is there.
    std::shared_ptr<captures::feed::FeedSender> sender(std::size_t n) {
        for (int tries = 0; tries < 2000; ++tries) {
            {
                std::lock_guard lock(mutex_);
                if (senders_.size() > n) {
                    return senders_[n];
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        throw std::runtime_error("the stream was not opened");
    }

private:
    Runtime runtime_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::shared_ptr<captures::feed::FeedSender>> senders_;
};

} // namespace

TEST(FeedAnswer, StreamsTheFirstEventThenEachOneThenEnds) {
    StreamServer server(10s);
    varnel_test::EventStream stream(server.port(), "/events", {});
    const auto head = stream.head();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("content-type"), "text/event-stream");
    EXPECT_EQ(head->header("cache-control"), "no-cache");
    EXPECT_EQ(head->header("transfer-encoding"), "chunked");
    EXPECT_FALSE(head->header("content-length"));

    auto first = stream.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "model");
    EXPECT_EQ(first->data, "\"en-us\"");

    auto sender = server.sender(0);
    sender->send(change(1));
    auto one = stream.next();
    ASSERT_TRUE(one);
    EXPECT_EQ(one->name, "conversation");
    EXPECT_EQ(nlohmann::json::parse(one->data)["id"], "thread-1");

    // Far more than the stream can take at once, or the kernel hold for a client that reads nothing
    // meanwhile (a loopback socket's buffers take several megabytes, so about 14 MB of events, each a small
    // part of the subscriber's byte budget): it is cut off, gives what was queued, in order, and ends.
    constexpr int flood = 12000;
    for (int i = 2; i < 2 + flood; ++i) {
        wire::ConversationChange renamed = change(i);
        renamed.title = std::string(1000, 't');
        sender->send(renamed);
    }
    EXPECT_TRUE(sender->cut_off());
    int delivered = 0;
    while (auto event = stream.next(5s)) {
        ASSERT_EQ(nlohmann::json::parse(event->data)["id"], "thread-" + std::to_string(2 + delivered));
        ++delivered;
    }
    EXPECT_TRUE(stream.ended());
    EXPECT_GE(delivered, 4);
    EXPECT_LT(delivered, flood);
}

TEST(FeedAnswer, AQuietStreamIsKeptAliveWithPings) {
    StreamServer server(150ms);
    // Counted from before the connection: the server's quiet time cannot begin earlier, while a start taken
    // when the first event arrives may come after it began.
    const auto started = std::chrono::steady_clock::now();
    varnel_test::EventStream stream(server.port(), "/events", {});
    ASSERT_TRUE(stream.head());
    ASSERT_TRUE(stream.next()); // model
    auto ping = stream.next(5s);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->comment, "ping");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);

    // An event restarts the count.
    server.sender(0)->send(change(1));
    auto event = stream.next(5s);
    ASSERT_TRUE(event) << stream.ended();
    EXPECT_FALSE(event->comment);
    ping = stream.next(5s);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->comment, "ping");
}

TEST(FeedAnswer, HttpOneZeroGetsTheStreamUntilTheConnectionCloses) {
    StreamServer server(10s);
    varnel_test::HttpClient client(server.port());
    ASSERT_TRUE(client.send_raw("GET /events HTTP/1.0\r\n\r\n"));
    auto sender = server.sender(0);
    // More than the kernel holds for a client that reads nothing meanwhile.
    const std::string title(1000, 't');
    for (int i = 0; i < 2000 && !sender->cut_off(); ++i) {
        wire::ConversationChange renamed = change(i);
        renamed.title = title;
        sender->send(renamed);
    }
    EXPECT_TRUE(sender->cut_off());
    const auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_FALSE(response->header("transfer-encoding"));
    EXPECT_FALSE(response->header("content-length"));
    EXPECT_TRUE(response->body.starts_with("event: model\ndata: \"en-us\"\n\nevent: conversation\n"))
        << response->body;
    EXPECT_TRUE(
        response->body.ends_with("\"archived\":false,\"deleted\":false,\"title\":\"" + title + "\"}\n\n"))
        << response->body;
}

TEST(FeedAnswer, AStreamOverItsBudgetIsDroppedWhileItsPeerDoesNotRead) {
    // Far less room than what is sent, and a count that never fills: only the byte budget ends this stream.
    StreamServer server(10s, captures::feed::feed_capacity, 64 * 1024);
    varnel_test::EventStream stalled(server.port(), "/events", {}, 2048);
    ASSERT_TRUE(stalled.head());
    auto sender = server.sender(0);
    wire::ConversationChange renamed = change(1);
    renamed.title = std::string(4000, 't');
    int sent = 0;
    for (; sent < 5000 && !sender->cut_off(); ++sent) { // past what the kernel's buffers take
        sender->send(renamed);
    }
    ASSERT_TRUE(sender->cut_off());

    // The server gives the connection up while the peer still reads nothing, long before the 60 s a
    // piece may take to be written.
    const int client_port = stalled.local_port();
    const auto deadline = std::chrono::steady_clock::now() + varnel_test::answer_patience;
    std::optional<std::string> state = varnel_test::tcp_state(server.port(), client_port);
    while (state == "ESTABLISHED" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        state = varnel_test::tcp_state(server.port(), client_port);
    }
    EXPECT_NE(state, "ESTABLISHED");

    // Read at last, it gives some of what was sent and ends.
    int delivered = 0;
    while (auto event = stalled.next(5s)) {
        delivered += event->name == "conversation" ? 1 : 0;
    }
    EXPECT_TRUE(stalled.ended());
    EXPECT_LT(delivered, sent);
}
