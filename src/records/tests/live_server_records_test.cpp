// The desktop's readers against what the real `varnel-desktop --server` answers and announces, with the echo
// agent: a recording and a typed message that asks for approval, the approval answered, threads renamed,
// archived and deleted, and a new subscriber's snapshot. Every record either side sends must read.

#include "records/server_records.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/event_stream.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/server_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace {

using namespace varnel_desktop;
using nlohmann::json;
using varnel_test::EventStream;
using varnel_test::ServerProcess;
using varnel_test::spoken;

const std::string token = "5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d";
const varnel_test::Headers bearer{{"Authorization", "Bearer " + token}};
const std::string recording_id = "00000001-0000-4000-8000-000000000001";

// Reports a failure together with the text and goes on with an empty T, because gtest's ASSERT
// macros need a function returning void. T must be default constructible, and the caller's later
// checks then run on defaults.
template <class T> T must_read(const records::Decoded<T>& read, const std::string& text) {
    EXPECT_TRUE(read) << (read ? "" : read.error().text) << "\nin: " << text;
    return read ? *read : T{};
}

// Starts a server process for each test and sorts what its event feed announces into one vector
// per record type. A test acts through `call` and waits with `read_until`, whose condition looks
// at those vectors; they grow only while a wait is reading.
class LiveServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The port is given as 0 and the real one is taken from `wait_for_port`, so no fixed port
        // needs to be free. `call` and `subscribe` need port_, hence the ASSERT: a fatal failure
        // here skips the test body.
        server_.emplace(varnel_test::built::desktop_bin,
                        varnel_test::with_fake_stt({{"VARNEL_PORT", "0"},
                                                    {"VARNEL_DATA_DIR", data_.path().string()},
                                                    {"VARNEL_TOKEN", token},
                                                    {"VARNEL_DESTINATION", "echo"}}));
        const auto port = server_->wait_for_port();
        ASSERT_TRUE(port) << server_->err();
        port_ = *port;
    }

    // No answer and a status of 300 or more both count as failures but do not stop the test;
    // without an answer the returned body is empty.
    std::string call(const std::string& method, const std::string& target, const std::string& body = {},
                     const std::string& type = "application/json") {
        auto headers = bearer;
        if (!body.empty()) {
            headers.emplace_back("Content-Type", type);
        }
        const auto answer = varnel_test::http_request(port_, method, target, headers, body);
        if (!answer) {
            ADD_FAILURE() << method << " " << target << " got no answer";
            return {};
        }
        EXPECT_LT(answer->status, 300) << method << " " << target << ": " << answer->body;
        return answer->body;
    }

    // The head is awaited before returning, so the server has answered the subscription by the
    // time a test makes its next call.
    std::unique_ptr<EventStream> subscribe(const std::string& target) {
        auto feed = std::make_unique<EventStream>(port_, target, bearer);
        const auto head = feed->head();
        EXPECT_TRUE(head && head->status == 200) << target;
        return feed;
    }

    // Reads one event of the feed with the reader for its name; false when none came.
    bool read_event(EventStream& feed) {
        const auto event = feed.next(std::chrono::seconds(20));
        if (!event) {
            return false;
        }
        // Comments and `model` events are passed over yet count as read: false would make
        // read_until give up.
        if (event->comment || event->name == "model") {
            return true;
        }
        // Captures are announced without an event name; the other records are told apart by
        // theirs.
        if (event->name.empty()) {
            captures_.push_back(must_read(records::read_capture(event->data), event->data));
        } else if (event->name == "activity") {
            activities_.push_back(must_read(records::read_agent_activity(event->data), event->data));
        } else if (event->name == "conversation") {
            changes_.push_back(must_read(records::read_conversation_change(event->data), event->data));
        } else if (event->name == "conversations") {
            snapshots_.push_back(must_read(records::read_conversations(event->data), event->data));
        } else {
            // A name this chain does not know fails the test, so a new kind of event cannot go
            // unnoticed here.
            ADD_FAILURE() << "an event this side has no reader for: " << event->name;
        }
        return true;
    }

    // Reads the feed until `seen` holds; false when the feed ended or `seen` did not come to hold in time (a
    // guard against a hang only: the feed's keep-alives would otherwise keep it reading forever).
    template <class Seen> bool read_until(EventStream& feed, Seen seen) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // `seen` is asked before each event, so what an earlier wait already collected counts, and
        // no event is passed without a look at the vectors. The deadline is checked only between
        // events, so a wait can outlast its 60 seconds by the 20 allowed for one event.
        while (!seen()) {
            if (std::chrono::steady_clock::now() > give_up || !read_event(feed)) {
                return false;
            }
        }
        return true;
    }

    // Declared before server_ and so destroyed after it: the process object goes before the
    // directory its server was given.
    varnel_test::TempDir data_;
    std::optional<ServerProcess> server_;
    int port_ = 0;
    std::vector<records::Capture> captures_;
    std::vector<records::AgentActivity> activities_;
    std::vector<records::ConversationChange> changes_;
    std::vector<std::vector<records::Conversation>> snapshots_;
};

// The feed is opened before the first request, so that what the requests below cause is announced
// on it.
TEST_F(LiveServer, EveryRecordItAnswersAndAnnouncesReads) {
    auto feed = subscribe("/events");

    // A recording, streamed and ended; what is made and what is kept read as captures.
    const std::string created = call(
        "POST", "/captures",
        json{{"id", recording_id}, {"device", "watch"}, {"startedAt", "2026-03-01T10:00:00.000Z"}}.dump());
    EXPECT_EQ(must_read(records::read_capture(created), created).status, records::CaptureStatus::recording);
    // Chunks are numbered from 0, so the single chunk has `seq=0` and the end reports a
    // `chunkCount` of 1.
    call("POST", "/captures/" + recording_id + "/chunks?seq=0", spoken("turn on the lights"),
         "application/octet-stream");
    call("POST", "/captures/" + recording_id + "/end", json{{"chunkCount", 1}}.dump());
    const std::string stored = call("GET", "/captures/" + recording_id);
    const auto recording = must_read(records::read_capture(stored), stored);
    EXPECT_TRUE(recording.transcript);
    EXPECT_GT(recording.audio_seconds, 0.0);
    EXPECT_EQ(recording.route, records::CaptureRoute::direct);

    // A typed message whose turn asks for approval; the answer reads as what was sent and as a capture.
    const std::string answer = call("POST", "/messages", json{{"text", "ask for approval only once"}}.dump());
    const auto sent = must_read(records::read_sent(answer), answer);
    const auto message = must_read(records::read_capture(answer), answer);
    EXPECT_EQ(sent.conversation_id, message.conversation_id);
    EXPECT_TRUE(message.typed);

    ASSERT_TRUE(read_until(*feed, [&] { return !activities_.empty() && activities_.back().approval; }));
    // A reference into activities_, valid only until the next read_until, which may add an
    // activity and move the vector's storage.
    const auto& asked = *activities_.back().approval;
    EXPECT_EQ(asked.capture_id, message.id);
    EXPECT_EQ(asked.choices, (std::vector<records::Said<records::ApprovalChoice>>{"once", "deny"}));
    EXPECT_FALSE(asked.expires_at.empty());
    call("POST", "/conversations/" + message.conversation_id + "/approval", json{{"choice", "once"}}.dump());
    ASSERT_TRUE(read_until(*feed, [&] { return activities_.back().decision.has_value(); }));
    EXPECT_EQ(activities_.back().decision->choice, records::ApprovalChoice::once);
    EXPECT_EQ(activities_.back().decision->by, "Desktop");
    ASSERT_TRUE(read_until(*feed, [&] {
        return !captures_.empty() && captures_.back().id == message.id &&
               captures_.back().reply_status == records::ReplyStatus::done;
    }));
    EXPECT_EQ(captures_.back().reply, "echo: ask for approval only once\necho: approved (once)");
    // The recording's reply may have come during any of the earlier waits, so the whole vector is
    // searched and not just its last entry.
    ASSERT_TRUE(read_until(*feed, [&] {
        return std::any_of(captures_.begin(), captures_.end(), [](const records::Capture& c) {
            return c.id == recording_id && c.reply_status == records::ReplyStatus::done;
        });
    }));

    // The route answers read with the same readers.
    for (const std::string target : {"/captures", "/captures/unheard", "/captures/failed"}) {
        const std::string list = call("GET", target);
        must_read(records::read_captures(list), list);
    }
    const std::string all = call("GET", "/captures");
    EXPECT_EQ(must_read(records::read_captures(all), all).size(), 2u);
    const std::string one = call("GET", "/captures/" + message.id);
    // `reply_read` is optional, so this demands a value that is false and would fail on none.
    EXPECT_EQ(must_read(records::read_capture(one), one).reply_read, false);
    const std::string kept = call("GET", "/captures/" + message.id + "/activity");
    const auto turn = must_read(records::read_turn_activity(kept), kept);
    ASSERT_FALSE(turn.steps.empty());
    EXPECT_EQ(turn.steps[0].step.text, "echo: reading it back");
    EXPECT_FALSE(turn.steps[0].at.empty());

    // Changes to threads.
    call("PATCH", "/conversations/" + message.conversation_id, json{{"title", "Approvals"}}.dump());
    call("POST", "/conversations/" + message.conversation_id + "/archive");
    call("DELETE", "/conversations/" + recording.conversation_id);
    // The deletion is requested last and serves as the end mark: the rename and the archiving are
    // looked for among the changes read by then. One record must show both, although they were two
    // requests.
    ASSERT_TRUE(read_until(*feed, [&] { return !changes_.empty() && changes_.back().deleted; }));
    EXPECT_EQ(changes_.back().id, recording.conversation_id);
    EXPECT_TRUE(std::any_of(changes_.begin(), changes_.end(), [&](const records::ConversationChange& c) {
        return c.id == message.conversation_id && c.archived && c.title == "Approvals";
    }));

    // A new subscriber with a cut-off is shown the threads with their captures.
    auto later = subscribe("/events?hours=1");
    ASSERT_TRUE(read_until(*later, [&] { return !snapshots_.empty(); }));
    // The recording's thread was deleted, which leaves the one of the typed message; being
    // archived does not keep it out of the snapshot.
    ASSERT_EQ(snapshots_[0].size(), 1u);
    EXPECT_EQ(snapshots_[0][0].id, message.conversation_id);
    EXPECT_EQ(snapshots_[0][0].title, "Approvals");
    EXPECT_TRUE(snapshots_[0][0].archived);
    ASSERT_EQ(snapshots_[0][0].captures.size(), 1u);
    EXPECT_EQ(snapshots_[0][0].captures[0].id, message.id);
}

} // namespace
