// Every route call and the identity proof against the real `varnel-desktop --server` with the echo agent,
// each answer read with the desktop's readers.

#include "api/proof.hpp"
#include "api/routes.hpp"
#include "api/tests/failure_of.hpp"
#include "common/process.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

namespace api = varnel_desktop::api;
using api_test::failure_of;
using namespace std::chrono_literals;
using nlohmann::json;
using varnel_test::ScopedEnv;
using varnel_test::ServerProcess;
using varnel_test::spoken;

const std::string server_token = "7c8d9eaf0b1c2d3e4f5061728394a5b6c7d8e9f00a1b2c3d4e5f60718293a4b5";
// Has the form of the other capture ids but is given to no capture, so the server's answer is
// about an unknown capture and not about a malformed id.
const std::string unknown_id = "00000000-0000-4000-8000-00000000dead";

// Each test runs a server process of its own on its own data directory, so captures and threads
// don't leak between tests and exact counts can be checked. start() comes first in a test, because
// base_ is empty and port_ is 0 until then. The route calls use base_ and token_; raw() goes
// around them to set up or look at what the desktop side has no call for.
class LiveServer : public ::testing::Test {
protected:
    void SetUp() override { varnel::process::ignore_sigpipe(); }

    void start(const ServerProcess::Env& extra = {}) {
        // Port 0 lets the system choose a free port, so tests can run side by side. The chosen one
        // is known only once the server reports it, hence the wait below.
        ServerProcess::Env env{{"VARNEL_PORT", "0"},
                               {"VARNEL_DATA_DIR", data_.path().string()},
                               {"VARNEL_TOKEN", server_token},
                               {"VARNEL_DESTINATION", "echo"}};
        env.insert(extra.begin(), extra.end());
        server_.emplace(varnel_test::built::desktop_bin, varnel_test::with_fake_stt(std::move(env)));
        const auto port = server_->wait_for_port();
        ASSERT_TRUE(port) << server_->err();
        port_ = *port;
        base_ = "http://127.0.0.1:" + std::to_string(port_);
    }

    // A request the desktop side doesn't make, straight to the server.
    json raw(const std::string& method, const std::string& target, const std::string& body = {},
             const std::string& type = "application/json", bool must_succeed = true) {
        varnel_test::Headers headers{{"Authorization", "Bearer " + server_token}};
        if (!body.empty()) {
            headers.emplace_back("Content-Type", type);
        }
        const auto answer = varnel_test::http_request(port_, method, target, headers, body);
        // Without must_succeed an error status passes, but there still has to be an answer.
        EXPECT_TRUE(answer && (answer->status < 300 || !must_succeed)) << method << " " << target;
        // Parsing with exceptions off turns a body that isn't JSON into a discarded value instead
        // of a throw. No answer or an empty body gives null.
        return answer && !answer->body.empty() ? json::parse(answer->body, nullptr, false) : json();
    }

    // The capture once `done` holds of it; the last one read when it never does.
    template <class Done> api::Capture wait_for(const std::string& id, Done done) {
        // The server works on a capture after it has answered the request, so its state is polled,
        // for at most 30 seconds.
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            const auto read = api::capture(base_, token_, id);
            EXPECT_TRUE(read) << failure_of(read);
            // A read that failed and a capture that doesn't exist both count as a default Capture,
            // which `done` then judges like any other.
            const api::Capture seen = read && *read ? **read : api::Capture{};
            // The state is tested before the time, so the last read still counts. Since the
            // capture is returned even if `done` never held, callers check the field again on what
            // they get.
            if (done(seen) || std::chrono::steady_clock::now() > give_up) {
                return seen;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    // Waits until the reply has the given status, done unless told otherwise. The status is
    // compared exactly, so a reply that ends in another one is waited for until the time is up.
    api::Capture replied(const std::string& id, api::ReplyStatus status = api::ReplyStatus::done) {
        return wait_for(id, [&](const api::Capture& c) { return c.reply_status == status; });
    }

    // The capture of a message just sent to the thread: the newest of the thread's.
    std::string newest_in(const std::string& thread) {
        const auto all = api::captures(base_, token_);
        EXPECT_TRUE(all) << failure_of(all);
        // Takes the first match, which is the newest only because the server lists newest first.
        // The empty fallback is needed because the check above doesn't end the function when the
        // read failed.
        for (const auto& capture : all.value_or(std::vector<api::Capture>{})) {
            if (capture.conversation_id == thread) {
                return capture.id;
            }
        }
        // A fatal check can't be used in a function that returns a value, so this one records the
        // failure and returns an empty id.
        ADD_FAILURE() << "no capture in " << thread;
        return {};
    }

    // A recording of the watch, ended and held as a draft or not.
    void record(const std::string& id, bool hold) {
        raw("POST", "/captures",
            json{{"id", id}, {"device", "watch"}, {"startedAt", "2026-03-01T10:00:00.000Z"}}.dump());
        // One chunk, numbered from 0, which is why the end below gives a chunkCount of 1.
        raw("POST", "/captures/" + id + "/chunks?seq=0", spoken("turn on the lights"),
            "application/octet-stream");
        // A transcription that fails is the answer to the end.
        raw("POST", "/captures/" + id + "/end", json{{"chunkCount", 1}, {"hold", hold}}.dump(),
            "application/json", false);
    }

    std::string held_recording(const std::string& id) {
        // A held recording stops at draft and gets no reply until draft_action decides on it.
        // Waiting for that status lets the tests act on a finished transcript.
        record(id, true);
        EXPECT_EQ(replied(id, api::ReplyStatus::draft).reply_status, api::ReplyStatus::draft);
        return id;
    }

    varnel_test::TempDir data_;
    // Declared after data_, so it is destroyed first and the server is gone before its data
    // directory is.
    std::optional<ServerProcess> server_;
    int port_ = 0;
    std::string base_;
    const api::Token token_ = server_token;
};

TEST_F(LiveServer, MessagesThreadsAndApprovals) {
    start();
    const auto speech = api::speech(base_, token_);
    ASSERT_TRUE(speech) << speech.error();
    EXPECT_TRUE(speech->state.known()) << speech->state;

    // Without a thread id the server opens a new thread and returns its id, which the later calls
    // use.
    const auto sent = api::send_message(base_, token_, std::nullopt, "hello there", std::nullopt);
    ASSERT_TRUE(sent) << sent.error();
    const std::string thread = sent->conversation_id;
    const std::string first = newest_in(thread);
    EXPECT_EQ(replied(first).reply, "echo: hello there");
    // Asked for only after the reply is done, so this reads the steps the server has kept, not
    // those of a running turn.
    const auto kept = api::turn_activity(base_, token_, first);
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_FALSE(kept->steps.empty());
    EXPECT_EQ(kept->steps[0].step.text, "echo: reading it back");

    const auto again = api::send_message(base_, token_, thread, "from the road",
                                         api::SentFrom{.place = "Lisbon", .at = "2026-03-01T10:00:00Z"});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->conversation_id, thread);

    ASSERT_TRUE(api::mark_read(base_, token_, thread, {first}, true));
    // reply_read may be absent, and comparing it with true counts absent as unread.
    EXPECT_EQ(wait_for(first, [](const api::Capture& c) { return c.reply_read == true; }).reply_read, true);
    // Only that an empty list is accepted is checked here, not what it changes.
    ASSERT_TRUE(api::mark_read(base_, token_, thread, {}, false));
    ASSERT_TRUE(api::rename_conversation(base_, token_, thread, "Road trip"));
    ASSERT_TRUE(api::conversation_action(base_, token_, thread, api::ConversationAction::Archive));
    EXPECT_EQ(raw("GET", "/conversations/" + thread)["archived"], true);
    ASSERT_TRUE(api::conversation_action(base_, token_, thread, api::ConversationAction::Unarchive));
    // One look at the end covers both: the thread is back from the archive, and the title given
    // before archiving has survived it.
    const json listed = raw("GET", "/conversations/" + thread);
    EXPECT_EQ(listed["archived"], false);
    EXPECT_EQ(listed["title"], "Road trip");

    // An approval asked for, counted and answered.
    const auto asking =
        api::send_message(base_, token_, std::nullopt, "ask for approval only once", std::nullopt);
    ASSERT_TRUE(asking) << asking.error();
    const std::string asked = newest_in(asking->conversation_id);
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    // A failed count is taken as 0 and asked again until the time is up. The added slash checks
    // that a base address ending in one works too.
    while (api::approvals_waiting(base_ + "/", token_).value_or(0) == 0 &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(20ms);
    }
    // Must hold before the next line, which takes the first approval of the list.
    ASSERT_EQ(api::approvals_waiting(base_, token_).value_or(0), 1u);
    const std::string approval = raw("GET", "/approvals")["approvals"][0]["id"];
    ASSERT_TRUE(api::answer_approval(base_, token_, asking->conversation_id, approval, "once"));
    // The turn goes on after the answer, so the reply has both the echo from before it and the
    // line that names the choice "once".
    EXPECT_EQ(replied(asked).reply, "echo: ask for approval only once\necho: approved (once)");
    // The fallback is 9 and not 0, so that a failed call can't pass for an empty list.
    EXPECT_EQ(api::approvals_waiting(base_, token_).value_or(9), 0u);

    // A turn still running, cancelled.
    const auto thinking = api::send_message(base_, token_, std::nullopt, "think it over", std::nullopt);
    ASSERT_TRUE(thinking) << thinking.error();
    const std::string pondered = newest_in(thinking->conversation_id);
    // The turn has to be still running here, so nothing waits for a reply before the cancel.
    ASSERT_TRUE(api::cancel_capture(base_, token_, pondered));
    EXPECT_EQ(replied(pondered, api::ReplyStatus::cancelled).reply_status, api::ReplyStatus::cancelled);

    ASSERT_TRUE(api::conversation_action(base_, token_, thread, api::ConversationAction::Delete));
    // Deleting the thread removes its captures. An unknown capture is a successful read that holds
    // nothing; a failed read wouldn't equal nullopt.
    EXPECT_EQ(api::capture(base_, token_, first), std::nullopt);
    EXPECT_EQ(api::capture(base_, token_, unknown_id), std::nullopt);
    EXPECT_TRUE(api::listed(base_, token_, "/captures/unheard"));
    // A path the server doesn't know must read as an empty list. The fallback has one element, so
    // an error would give 1 and fail.
    EXPECT_EQ(api::listed(base_, token_, "/nothing/here").value_or(std::vector<api::Capture>{{}}).size(), 0u);
    // Four messages were sent; the two in the deleted thread are gone, which leaves the one with
    // the approval and the cancelled one.
    EXPECT_EQ(api::captures(base_, token_).value_or(std::vector<api::Capture>{}).size(), 2u);
}

TEST_F(LiveServer, RecordingsKeptAndDiscarded) {
    start();
    const std::string kept = held_recording("00000001-0000-4000-8000-000000000001");
    const auto audio = api::capture_audio(base_, token_, kept);
    ASSERT_TRUE(audio) << audio.error();
    // RIFF opens a WAV file. The message shows just the first 16 bytes, so a failure doesn't print
    // the whole recording.
    EXPECT_TRUE(audio->starts_with("RIFF")) << audio->substr(0, 16);
    // A draft has been transcribed already, so the server refuses. The refusal comes through in
    // the server's own words, different from those for an unknown id.
    EXPECT_EQ(failure_of(api::retranscribe(base_, token_, kept)), "this capture already has a transcript");
    EXPECT_EQ(failure_of(api::retranscribe(base_, token_, unknown_id)), "unknown capture");
    // true lets the draft go on to a reply, while false, used below, discards the recording.
    ASSERT_TRUE(api::draft_action(base_, token_, kept, true));
    EXPECT_EQ(replied(kept).reply_status, api::ReplyStatus::done);

    const std::string dropped = held_recording("00000002-0000-4000-8000-000000000002");
    ASSERT_TRUE(api::draft_action(base_, token_, dropped, false));
    EXPECT_EQ(api::capture(base_, token_, dropped), std::nullopt);
    // Unlike the read of the capture, asking for the audio of a discarded one is an error.
    EXPECT_FALSE(api::capture_audio(base_, token_, dropped));
}

TEST_F(LiveServer, AFailedRecordingIsTranscribedAgain) {
    // The setting goes in at the start, because the server process gets its environment then. It
    // makes the transcription fail when the recording ends.
    start({{"VARNEL_FAKE_STT_ON", "end:error"}});
    const std::string id = "00000003-0000-4000-8000-000000000003";
    // Not held, so this recording would go straight on to a reply if its transcription didn't
    // fail.
    record(id, false);
    EXPECT_EQ(
        wait_for(id, [](const api::Capture& c) { return c.status == api::CaptureStatus::failed; }).status,
        api::CaptureStatus::failed);
    const auto failed = api::listed(base_, token_, "/captures/failed");
    ASSERT_TRUE(failed) << failed.error();
    ASSERT_EQ(failed->size(), 1u);
    EXPECT_EQ((*failed)[0].id, id);
    const auto again = api::retranscribe(base_, token_, id);
    // Only that the request is accepted is checked, not how the second transcription ends.
    EXPECT_TRUE(again) << failure_of(again);
}

TEST_F(LiveServer, TheServerProvesItsTokenAndNoOther) {
    start();
    EXPECT_EQ(api::check_listener(base_, server_token), api::Proof::proven);
    // A wrong token of the usual length: the check itself works and says not_proven, so this is a
    // value and not an error.
    EXPECT_EQ(api::check_listener(base_ + "/", std::string(64, '0')), api::Proof::not_proven);
    {
        // The line feed at the end is taken off before the token is used. The block ends this
        // setting before the next one begins.
        const ScopedEnv variable("VARNEL_TOKEN", server_token + "\n");
        EXPECT_EQ(api::proven_token(base_ + "/"), server_token);
    }
    // Now the client side holds another token than the server, which is refused just as an
    // impostor would be.
    const ScopedEnv variable("VARNEL_TOKEN", std::string(64, '1'));
    EXPECT_EQ(failure_of(api::proven_token(base_)),
              "server_unverified: what answers at " + base_ +
                  " can't prove it's varnel-server with this computer's token, so nothing is sent to it");
    // A route call with a token the server doesn't hold sends nothing but the proof.
    EXPECT_TRUE(failure_of(api::captures(base_, std::string(64, '2'))).starts_with("server_unverified: "));
}

} // namespace
