/*
 * Runs turns of the Hermes destination against a fake HTTP server and checks what it sends,
 * returns and reports on the way. A test scripts the fake's replies first, then starts a turn with
 * a thread key; the turn opens or resumes a session, reads an event stream and, if that ends
 * without a reply, can ask again over the plain chat. The turn runs as a coroutine on the
 * fixture's thread and reports through the recorder's hooks, while the test thread waits on the
 * recorder, answers approvals, or steers and stops the run. Streams that must outlast such a step
 * are held open until the fake has seen it.
 */
#include "common/process.hpp"
#include "server/hermes/chat.hpp"
#include "server/hermes/hermes.hpp"
#include "server/hermes/reply.hpp"
#include "server/hermes/source.hpp"
#include "tests/support/fake_hermes.hpp"
#include "tests/support/log_capture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace turn_progress = varnel_server::turn_progress;
namespace hermes = varnel_server::hermes;
namespace traits = varnel_server::traits;
using Choice = varnel_server::wire::ApprovalChoice;
using nlohmann::json;
using varnel_test::FakeHermes;
using varnel_test::Reply;
using varnel_test::sse_comment;
using varnel_test::sse_event;

namespace {

using Outcome = traits::Outcome<traits::Dispatched>;

// The source sent with the turns the fixture starts. Expected bodies are built from it with
// `with_source`, so the tests don't repeat how a source is written into a message.
const traits::Source typed_on_mac{.device = "desktop"};

// What the pipeline would receive through a turn's hooks. An approval is kept, as the pipeline keeps it while
// it waits for the user, unless `keep_approvals` is off.
class Recorder {
    // Returns by value, so the copy is made while the lock is held and the caller can look at it
    // at leisure while the turn goes on reporting.
    template <typename F> auto read(F&& get) const {
        const std::lock_guard lock(mutex_);
        return get();
    }

public:
    // One approval request as the hook received it. `approver` is null when the recorder was told
    // not to keep approvals.
    struct Asked {
        traits::ApprovalAsk ask;
        std::shared_ptr<traits::Approver> approver;
    };

    // The hooks capture `this`, so the recorder has to outlive the turns that use them. The
    // fixture declares it before its pool and io_context, which are therefore destroyed first.
    traits::Hooks hooks() {
        return traits::Hooks{
            .handed_off = [this] { note([&] { ++handed_off_; }); },
            .progress =
                [this](turn_progress::Progress p) { note([&] { progress_.push_back(std::move(p)); }); },
            .started =
                [this](std::shared_ptr<traits::Run> run) { note([&] { runs_.push_back(std::move(run)); }); },
            .approval =
                [this](traits::ApprovalAsk ask, std::shared_ptr<traits::Approver> approver) {
                    // With `keep_approvals` off the approver stays in the hook's own parameter and
                    // is let go when the hook is done, after `note` has released the lock. Letting
                    // go of an unanswered approver is what makes the destination refuse the
                    // request.
                    note([&] {
                        asks_.push_back({std::move(ask), keep_approvals ? std::move(approver) : nullptr});
                    });
                },
        };
    }

    // Set it before the turn starts: the hook reads it from the turn's side, and the test thread
    // writes it without taking the lock.
    bool keep_approvals = true;

    std::vector<turn_progress::Progress> progress() const {
        return read([&] { return progress_; });
    }
    std::vector<std::shared_ptr<traits::Run>> runs() const {
        return read([&] { return runs_; });
    }
    std::vector<Asked> asks() const {
        return read([&] { return asks_; });
    }
    int handed_off() const {
        return read([&] { return handed_off_; });
    }

    // Waits until the turn has reported so many runs or asks.
    bool wait_for_run() const {
        return wait([&] { return !runs_.empty(); });
    }
    bool wait_for_ask() const {
        return wait([&] { return !asks_.empty(); });
    }

    // The pipeline forgets the turn's approvals, as it does when the turn is over.
    void forget_approvals() {
        // The approvals are swapped into a local, which is destroyed after `note` has released the
        // lock. Dropping the last share of an approver can send a "deny", and that shouldn't run
        // while the mutex is held.
        std::vector<Asked> dropped;
        note([&] { dropped.swap(asks_); });
    }

private:
    // Makes one change under the lock, then wakes the waiters once the lock is free, so that a
    // woken thread doesn't block on it at once.
    template <typename F> void note(F&& change) {
        {
            const std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }
    // Gives true as soon as `ready` holds and false after 10 s, so a turn that never reports fails
    // its test instead of hanging it. The condition is checked before sleeping too, so a report
    // that came before the wait isn't missed. `ready` runs with the lock held and must read the
    // members directly: going through `read` would lock the mutex twice.
    template <typename F> bool wait(F&& ready) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, ready);
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<turn_progress::Progress> progress_;
    std::vector<std::shared_ptr<traits::Run>> runs_;
    std::vector<Asked> asks_;
    int handed_off_ = 0;
};

// Builds one server-sent event whose data is the JSON on a single line, as `dump()` without an
// indent writes no line breaks.
std::string event(std::string_view name, json data) {
    return sse_event(name, data.dump());
}

// The given fields are laid over the defaults: a new key such as `choices` is added, and a key
// that is there already is replaced, so `{"command", null}` leaves a request whose command is
// null.
json approval_request(json fields) {
    json request = {{"run_id", "run_1"}, {"request_id", "r1"}, {"command", "rm -rf build"}};
    request.update(fields);
    return request;
}

// A complete successful stream. The session named in the reply event is the one the turn should
// end in, whatever session it was started in.
Reply reply_stream(std::string_view session = "varnel_abc") {
    return Reply::event_stream()
        .then(event("assistant.completed",
                    {{"run_id", "run_1"}, {"session_id", session}, {"content", "Watch: Ok\n\nOk."}}))
        .then(event("run.completed", {{"run_id", "run_1"}}));
}

// Gives a test its own fake server, recorder and event loop. The loop has a thread of its own,
// which leaves the test thread free to block on futures and to act while a turn is under way.
class HermesTurn : public ::testing::Test {
protected:
    // Writing to a socket whose other end is gone raises SIGPIPE, which by default kills the
    // process. Connections here do get cut mid-turn, so the signal is ignored and the write fails
    // with an error instead.
    HermesTurn() { varnel::process::ignore_sigpipe(); }
    ~HermesTurn() override {
        // The order matters: `run()` doesn't return while the work guard holds the loop open, so
        // joining the runner before the reset would wait forever. The pool is joined last, once
        // the loop can give it no more work.
        work_.reset();
        runner_.join();
        pool_.join();
    }

    // The defaults are far longer than a test takes, so a limit plays a part just where a test
    // passes a short one. `nullopt` turns a limit off. The key "k" is what the fake sees as
    // "Bearer k".
    hermes::Hermes destination(std::optional<std::chrono::milliseconds> idle = 180s,
                               std::optional<std::chrono::milliseconds> overall = 7200s) {
        return hermes::Hermes::make(pool_, fake_.url(), "k", idle, overall);
    }

    // Starts the turn on the loop's thread and returns at once. The future gives the outcome, and
    // `get()` rethrows an exception that left the coroutine. The destination is taken by
    // reference, so it has to stay alive until the future is ready.
    std::future<Outcome> start(traits::Destination& to, std::string key = "abc",
                               std::optional<std::string> resume = std::nullopt,
                               std::string message = "hello") {
        return asio::co_spawn(io_,
                              to.dispatch(std::move(key), std::move(message), std::move(resume), typed_on_mac,
                                          recorder_.hooks()),
                              asio::use_future);
    }

    // Blocks until the turn is over, so it is for turns that need nothing from the test on the
    // way. Called on the loop's own thread it would never return, as that is the one thread
    // running the coroutine.
    Outcome turn(traits::Destination& to, std::string key = "abc",
                 std::optional<std::string> resume = std::nullopt) {
        return start(to, std::move(key), std::move(resume)).get();
    }

    // Runs one more coroutine on the loop and waits for it. It can be used during a pending turn
    // because the turn gives up the thread whenever it is suspended.
    template <typename T> T await(traits::Awaitable<T> awaitable) {
        return asio::co_spawn(io_, std::move(awaitable), asio::use_future).get();
    }

    std::size_t requests_to(std::string_view method, std::string_view path) const {
        return fake_.requests_to(method, path).size();
    }

    // Whether a request has come to the path.
    std::function<bool()> arrived(std::string method, std::string path, std::size_t count = 1) {
        // The strings are captured by value, since a scripted reply calls the function long after
        // `arrived` has returned. `>=` keeps it true if further requests come between two checks.
        return [this, method, path, count] { return requests_to(method, path) >= count; };
    }

    FakeHermes fake_;
    Recorder recorder_;
    asio::thread_pool pool_{8};
    asio::io_context io_;
    // Keeps `run()` from returning while there is nothing to do, as before the first turn and
    // between two turns.
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    // Declared last so that `io_` and `work_` exist before the thread uses them. Members are built
    // in the order of their declaration, whatever the order of use.
    std::thread runner_{[this] { io_.run(); }};
};

} // namespace

// No reply is scripted, so the fake's own defaults answer. The thread key "abc" becomes the
// session id "varnel_abc", and the session has to be created before the chat is posted to its
// path.
TEST_F(HermesTurn, AThreadsFirstTurnOpensItsSessionAndStreamsTheChat) {
    auto hermes = destination();
    const auto done = turn(hermes);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, (traits::Dispatched{.destination_ref = "varnel_abc",
                                         .reply = "Done.",
                                         .compact_reply = "Done",
                                         .resolved_model = "hermes-default"}));

    const auto sent = fake_.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/api/sessions");
    EXPECT_EQ(sent[0].body, "{\n  \"id\": \"varnel_abc\"\n}");
    EXPECT_EQ(sent[1].method, "POST");
    EXPECT_EQ(sent[1].target, "/api/sessions/varnel_abc/chat/stream");
    EXPECT_EQ(sent[1].authorization, "Bearer k");
    EXPECT_EQ(sent[1].content_type, "application/json; charset=utf-8");
    // The body is compared as text, so the order of the fields counts. `ordered_json` keeps them
    // as written here, where plain `json` would sort them by name; `dump(2)` gives the two-space
    // indent.
    const nlohmann::ordered_json expected = {{"message", hermes::with_source(typed_on_mac, "hello")},
                                             {"system_message", hermes::reply_format_instruction}};
    EXPECT_EQ(sent[1].body, expected.dump(2));

    // The reply's text came as activity, and the run could be steered while it went on: the thread was let
    // go on as soon as the run started.
    EXPECT_EQ(recorder_.progress(), (std::vector<turn_progress::Progress>{turn_progress::Text{"Done"}}));
    EXPECT_EQ(recorder_.runs().size(), 1u);
    EXPECT_EQ(recorder_.handed_off(), 1);
}

// The model travels in the chat request, after the two usual fields, together with a flag that
// asks for it to be locked. The turn above, with no model chosen, sends neither field.
TEST_F(HermesTurn, AChosenModelIsAskedForAndLocked) {
    auto hermes = destination().with_model("lab::a");
    ASSERT_TRUE(turn(hermes));
    const auto chats = fake_.requests_to("POST", "/api/sessions/varnel_abc/chat/stream");
    ASSERT_EQ(chats.size(), 1u);
    const nlohmann::ordered_json expected = {{"message", hermes::with_source(typed_on_mac, "hello")},
                                             {"system_message", hermes::reply_format_instruction},
                                             {"model", "lab::a"},
                                             {"require_model_lock", true}};
    EXPECT_EQ(chats[0].body, expected.dump(2));
}

TEST_F(HermesTurn, TheNextTurnGoesOnInTheSessionTheThreadKept) {
    auto hermes = destination();
    struct Case {
        std::optional<std::string> resume;
        std::size_t sessions_made;
        std::string chat;
    };
    // A thread without a reference gets one new session named after its key; a kept reference is
    // used as it stands and creates none.
    const Case cases[] = {
        {std::nullopt, 1, "/api/sessions/varnel_abc/chat/stream"},
        {"", 1, "/api/sessions/varnel_abc/chat/stream"}, // an empty reference counts as none
        {"s-kept", 0, "/api/sessions/s-kept/chat/stream"},
    };
    for (const auto& c : cases) {
        // A fresh server for each case starts the request counts at zero, so the expected numbers
        // hold for that case alone.
        FakeHermes fake;
        auto to_fake = hermes::Hermes::make(pool_, fake.url(), "k", 180s, 7200s);
        const auto done = turn(to_fake, "abc", c.resume);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(fake.requests_to("POST", "/api/sessions").size(), c.sessions_made) << c.chat;
        EXPECT_EQ(fake.requests_to("POST", c.chat).size(), 1u) << c.chat;
    }

    // The session the stream ends in is the one the thread keeps, and its next turn creates nothing.
    fake_.stream(reply_stream("s-moved"));
    const auto first = turn(hermes);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->destination_ref, "s-moved");
    // Fed with the reference the first turn returned, as a caller would do for the thread's next
    // message. Across both turns one session is created, by the first.
    const auto second = turn(hermes, "abc", first->destination_ref);
    ASSERT_TRUE(second);
    EXPECT_EQ(requests_to("POST", "/api/sessions"), 1u);
    EXPECT_EQ(requests_to("POST", "/api/sessions/s-moved/chat/stream"), 1u);
}

// Eleven pieces go out and six activities come back. The keep-alive comment, the data that isn't
// JSON, the `tool_name` that is a number, the completed reply and the end of the run add none, and
// the unreadable ones don't fail the turn. The first event uses CRLF line ends to show that they
// are accepted as well as plain line feeds. A missing preview or tool name arrives as an empty
// string.
TEST_F(HermesTurn, ToolStepsNotesAndTextArriveAsActivityInEventOrder) {
    fake_.stream(Reply::event_stream()
                     .then("event: tool.started\r\ndata: {\"run_id\":\"run_1\",\"tool_name\":\"search\","
                           "\"preview\":\"weather\"}\r\n\r\n")
                     .then(sse_comment("keep-alive"))
                     .then(event("tool.completed", {{"run_id", "run_1"}, {"tool_name", "search"}}))
                     .then(event("tool.started", {{"run_id", "run_1"}, {"tool_name", "shell"}}))
                     .then(event("tool.failed", {{"run_id", "run_1"}}))
                     .then(event("assistant.commentary", {{"run_id", "run_1"}, {"text", "Checking"}}))
                     .then("data: not json\n\n")
                     .then(event("tool.started", {{"run_id", "run_1"}, {"tool_name", 5}})) // unreadable
                     .then(event("assistant.delta", {{"run_id", "run_1"}, {"delta", "Sun"}}))
                     .then(event("assistant.completed",
                                 {{"run_id", "run_1"}, {"content", "Watch: Sunny\n\nSunny all day."}}))
                     .then(event("run.completed", {{"run_id", "run_1"}})));
    auto hermes = destination();
    const auto done = turn(hermes);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->compact_reply, "Sunny");
    EXPECT_EQ(done->reply, "Sunny all day.");
    EXPECT_EQ(done->resolved_model, std::nullopt); // no event named one
    EXPECT_EQ(recorder_.progress(), (std::vector<turn_progress::Progress>{
                                        turn_progress::ToolStarted{"search", "weather"},
                                        turn_progress::ToolFinished{"search", false},
                                        turn_progress::ToolStarted{"shell", ""},
                                        turn_progress::ToolFinished{"", true},
                                        turn_progress::Note{"Checking"},
                                        turn_progress::Text{"Sun"},
                                    }));
    // Every event carried the run id; the run was handed over once, and so was the message.
    EXPECT_EQ(recorder_.runs().size(), 1u);
    EXPECT_EQ(recorder_.handed_off(), 1);
}

// The run id in the events is what a run is handed over with. Without one the turn still succeeds.
// `json::object()` makes the data `{}`; a default `json` would send `null`.
TEST_F(HermesTurn, AStreamWithoutARunIdHandsOverNoRun) {
    fake_.stream(Reply::event_stream()
                     .then(event("assistant.completed", {{"content", "Watch: Ok\n\nOk."}}))
                     .then(event("run.completed", json::object())));
    auto hermes = destination();
    ASSERT_TRUE(turn(hermes));
    EXPECT_TRUE(recorder_.runs().empty());
    // Nothing could take a steer, so the thread waited for the turn's end.
    EXPECT_EQ(recorder_.handed_off(), 0);
}

TEST_F(HermesTurn, TheStreamRouteRefusingTheTurnFailsItWithoutThePlainChat) {
    // 400 characters against the 300 an error message quotes, so the outcome must hold the first
    // 300 and nothing of the rest.
    const std::string body = std::string(400, 'b');
    fake_.http().route("POST", "/api/sessions/*/chat/stream", Reply::text(404, body));
    auto hermes = destination();
    EXPECT_EQ(turn(hermes), Outcome(std::unexpected("Hermes chat: HTTP 404 " + body.substr(0, 300))));
    EXPECT_EQ(requests_to("POST", "/api/sessions/varnel_abc/chat"), 0u);

    // Now the step before the chat fails. The key "new" gives the turn its own session path,
    // "varnel_new", so the zero below can't be blurred by the stream request of the turn before.
    fake_.http().route("POST", "/api/sessions", Reply::json(500, "down"));
    EXPECT_EQ(turn(hermes, "new"),
              Outcome(std::unexpected(std::string("Hermes create session: HTTP 500 down"))));
    EXPECT_EQ(requests_to("POST", "/api/sessions/varnel_new/chat/stream"), 0u);
}

// The run starts but the stream closes with no reply and no error, the one ending here that leads
// to a second request. The answer's session, text and model then come from the plain chat's JSON.
TEST_F(HermesTurn, AStreamThatEndsWithoutAReplyIsAskedOnceMoreOverThePlainChat) {
    fake_.stream(
        Reply::event_stream().then(event("run.started", {{"run_id", "run_1"}, {"session_id", "s9"}})));
    fake_.chat(Reply::json(200, R"({"session_id":"s9","message":{"content":"Watch: Yes\n\nYes indeed."},)"
                                R"("runtime":{"model":"m1"}})"));
    // Has to exist before the turn starts, or the warning would be logged before anyone listens.
    const varnel_test::LogCapture log;
    auto hermes = destination();
    const auto done = turn(hermes);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, (traits::Dispatched{.destination_ref = "s9",
                                         .reply = "Yes indeed.",
                                         .compact_reply = "Yes",
                                         .resolved_model = "m1"}));
    EXPECT_EQ(log.matching("stream ended without a reply; retrying through /chat").size(), 1u);
    // The retry goes to the session the events moved the turn to, with the same body.
    const auto chats = fake_.requests_to("POST", "/api/sessions/s9/chat");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].body, fake_.requests_to("POST", "/api/sessions/varnel_abc/chat/stream")[0].body);
}

// An empty stream sends each case on to the plain chat, whose answer is then parsed. Unknown
// fields and a null `runtime` are accepted, while a missing or mistyped field fails the turn with
// the field named. Blank content counts as no reply. With a "Watch:" line and nothing after it,
// that line serves as both the short and the full reply.
TEST_F(HermesTurn, ThePlainChatAnswerIsReadStrictly) {
    struct Case {
        Reply reply;
        Outcome outcome;
    };
    const Case cases[] = {
        {Reply::json(200, R"({"session_id":"s2","message":{"content":"Watch: Yes"}})"),
         traits::Dispatched{.destination_ref = "s2", .reply = "Yes", .compact_reply = "Yes"}},
        {Reply::json(200, R"({"session_id":"s2","message":{"content":"Watch: Yes"},"runtime":null,"x":1})"),
         traits::Dispatched{.destination_ref = "s2", .reply = "Yes", .compact_reply = "Yes"}},
        {Reply::json(200, R"({"session_id":"s2","message":{"content":"  \n "}})"),
         std::unexpected(std::string("Hermes chat: no reply"))},
        {Reply::json(200, R"({"message":{"content":"x"}})"),
         std::unexpected(std::string("Hermes chat: unexpected reply (missing field `session_id`)"))},
        {Reply::json(200, R"({"session_id":"s2","message":{"content":5}})"),
         std::unexpected(std::string(
             "Hermes chat: unexpected reply (message.content: invalid type: integer `5`, expected a "
             "string)"))},
        {Reply::json(503, "busy"), std::unexpected(std::string("Hermes chat: HTTP 503 busy"))},
    };
    auto hermes = destination();
    for (const auto& c : cases) {
        fake_.stream(Reply::event_stream());
        fake_.chat(c.reply);
        // Resuming "s1" skips the creation of a session. The outcomes name "s2", since the session
        // in the answer replaces the one that was asked.
        EXPECT_EQ(turn(hermes, "abc", "s1"), c.outcome);
    }
}

TEST_F(HermesTurn, AStoppedRunIsNotAskedAgain) {
    fake_.add_run("run_1", 1);
    // The stream stays open until the stop has reached the fake and then ends without a reply.
    // That ending would normally lead to a retry, so what holds it back here is the stop.
    fake_.stream(Reply::event_stream().then(event("run.started", {{"run_id", "run_1"}})).wait_until([this] {
        return !fake_.run_active("run_1");
    }));
    auto hermes = destination();
    auto pending = start(hermes);
    // The run is handed over on the loop's thread at some later moment. Without the wait,
    // `runs()[0]` could index an empty vector.
    ASSERT_TRUE(recorder_.wait_for_run());
    EXPECT_EQ(await(recorder_.runs()[0]->stop()), traits::Outcome<void>());
    EXPECT_EQ(pending.get(),
              Outcome(std::unexpected(std::string("Hermes chat: stream ended without a reply"))));
    EXPECT_EQ(requests_to("POST", "/api/sessions/varnel_abc/chat"), 0u);
}

// The reply is held back until the steer request has arrived, so the turn is surely still running
// when the second message comes. A reply without a "Watch:" line is returned whole.
TEST_F(HermesTurn, ASecondMessageIsSteeredIntoTheRunningTurn) {
    fake_.add_run("run_1", 1);
    fake_.stream(Reply::event_stream()
                     .then(event("run.started", {{"run_id", "run_1"}}))
                     .wait_until(arrived("POST", "/v1/runs/run_1/steer"))
                     .then(event("assistant.completed", {{"run_id", "run_1"}, {"content", "Both done"}}))
                     .then(event("run.completed", {{"run_id", "run_1"}})));
    auto hermes = destination();
    auto pending = start(hermes);
    ASSERT_TRUE(recorder_.wait_for_run());
    const traits::Source watch{.device = "Apple Watch", .dictated = true};
    EXPECT_EQ(await(recorder_.runs()[0]->steer("and the other one", watch)), traits::Outcome<bool>(true));
    const auto done = pending.get();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->reply, "Both done");
    const auto steered = fake_.requests_to("POST", "/v1/runs/run_1/steer");
    ASSERT_EQ(steered.size(), 1u);
    // The steered text carries the source of the second message, the watch, and not that of the
    // message that opened the turn.
    EXPECT_EQ(json::parse(steered[0].body)["input"], hermes::with_source(watch, "and the other one"));
}

// Two streams are scripted and used in order, one for each turn. `keep_open` leaves the first
// without an end, so the turn can return only because of the error event. An error without a
// message is reported as plain "error".
TEST_F(HermesTurn, AnErrorEventEndsTheTurnAtOnce) {
    fake_.stream(Reply::event_stream()
                     .then(event("error", {{"message", "model overloaded"}}))
                     .then(event("assistant.completed", {{"content", "never read"}}))
                     .keep_open());
    fake_.stream(Reply::event_stream().then(event("error", json::object())));
    auto hermes = destination();
    EXPECT_EQ(turn(hermes), Outcome(std::unexpected(std::string("Hermes chat: model overloaded"))));
    EXPECT_EQ(turn(hermes), Outcome(std::unexpected(std::string("Hermes chat: error"))));
}

// The reason the event gives is put in brackets after the kind of ending. The turn fails with it
// and doesn't fall back to the plain chat's answer.
TEST_F(HermesTurn, AnEndedRunFailsWithItsNote) {
    fake_.stream(Reply::event_stream().then(
        event("run.cancelled", {{"run_id", "run_1"}, {"turn_exit_reason", "user_stop"}})));
    auto hermes = destination();
    EXPECT_EQ(turn(hermes), Outcome(std::unexpected(std::string("Hermes chat: turn cancelled (user_stop)"))));
}

// The three pauses add up to 1.8 s, over the 1 s limit, but no single gap exceeds 0.6 s. The first
// turn can therefore succeed only if the comments restart the clock. The second stream is silent
// for 1.5 s in one piece and runs into the limit.
TEST_F(HermesTurn, SilenceLongerThanTheIdleLimitEndsTheTurn) {
    // Comment lines count as progress.
    fake_.stream(Reply::event_stream()
                     .then(event("run.started", {{"run_id", "run_1"}}))
                     .pause(600ms)
                     .then(sse_comment("keep-alive"))
                     .pause(600ms)
                     .then(sse_comment("keep-alive"))
                     .pause(600ms)
                     .then(event("assistant.completed", {{"content", "Watch: Late\n\nLate."}})));
    fake_.stream(Reply::event_stream().then(event("run.started", {{"run_id", "run_1"}})).pause(1500ms));
    auto hermes = destination(1s);
    const auto kept_alive = turn(hermes);
    ASSERT_TRUE(kept_alive) << kept_alive.error();
    EXPECT_EQ(kept_alive->reply, "Late.");
    EXPECT_EQ(turn(hermes), Outcome(std::unexpected(std::string("Hermes chat: no progress for 1 s"))));
}

TEST_F(HermesTurn, WithoutAnIdleLimitOnlyTheOverallLimitBoundsTheTurn) {
    fake_.stream(Reply::event_stream().pause(1200ms).then(
        event("assistant.completed", {{"content", "Watch: Slow\n\nSlow."}})));
    auto unlimited = destination(std::nullopt, 7200s);
    const auto slow = turn(unlimited);
    ASSERT_TRUE(slow) << slow.error();

    // Events keep coming, but the whole turn may not take longer than its limit.
    auto busy = Reply::event_stream();
    // `then` and `pause` extend `busy` in place. Forty rounds of 100 ms make a stream of about 4
    // s, well past the 1 s limit, so the turn can't end by running out of events first.
    for (int i = 0; i < 40; ++i) {
        busy.then(event("assistant.delta", {{"run_id", "run_1"}, {"delta", "."}})).pause(100ms);
    }
    fake_.stream(busy);
    auto bounded = destination(std::nullopt, 1s);
    EXPECT_EQ(turn(bounded), Outcome(std::unexpected(std::string("Hermes chat: timed out after 1 s"))));
}

// The request offers "always", "once", "always"; the ask lists always, once, deny. The repeated
// choice is dropped, and "deny" is added because the user must be able to refuse. The stream waits
// for the answer before it goes on, as a real run would.
TEST_F(HermesTurn, AnApprovalRequestReachesThePipelineAndItsAnswerReachesTheRun) {
    fake_.add_run("run_1", 4);
    fake_.stream(
        Reply::event_stream()
            .then(event("run.started", {{"run_id", "run_1"}}))
            .then(event("approval.request", approval_request({{"choices", {"always", "once", "always"}},
                                                              {"execution_generation", 7},
                                                              {"pattern_key", "recursive_delete"},
                                                              {"description", "Delete the build folder"}})))
            .wait_until(arrived("POST", "/v1/runs/run_1/approval"))
            .then(event("assistant.completed",
                        {{"run_id", "run_1"}, {"content", "Watch: Deleted\n\nDeleted."}})));
    auto hermes = destination();
    auto pending = start(hermes);
    ASSERT_TRUE(recorder_.wait_for_ask());
    // A copy and not a reference: `asks()` returns a temporary vector, which is gone at the end of
    // this line. The copy also holds a share of the approver for the second answer further down.
    const auto asked = recorder_.asks()[0];
    EXPECT_EQ(asked.ask, (traits::ApprovalAsk{.choices = {Choice::always, Choice::once, Choice::deny},
                                              .command = "rm -rf build",
                                              .description = "Delete the build folder",
                                              .rule_key = "recursive_delete",
                                              .flagged = false}));
    EXPECT_EQ(await(asked.approver->answer(Choice::always, std::nullopt)), traits::Outcome<void>());
    const auto done = pending.get();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->reply, "Deleted.");

    const auto answers = fake_.requests_to("POST", "/v1/runs/run_1/approval");
    ASSERT_EQ(answers.size(), 1u);
    // The generation 7 is the one the request named, not the 4 the run was added with: a first
    // answer repeats what it was asked with.
    EXPECT_EQ(answers[0].body,
              "{\n  \"choice\": \"always\",\n  \"request_id\": \"r1\",\n  \"execution_generation\": 7\n}");
    // Answered: forgetting it afterwards sends nothing more.
    EXPECT_EQ(await(asked.approver->answer(Choice::deny, std::nullopt)),
              traits::Outcome<void>(std::unexpected(std::string("it was answered already"))));
    recorder_.forget_approvals();
    // There is no event to wait for when nothing should happen, so a stray request gets 100 ms to
    // show up before the count is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(requests_to("POST", "/v1/runs/run_1/approval"), 1u);
}

// The request names generation 11 while the run is at 12, so the first answer is turned down with
// a 409. One call to `answer` then sends two requests, with 11 and with 12, and its caller sees
// just the success.
TEST_F(HermesTurn, AStaleGenerationIsReadAgainAndTheAnswerSentOnceMore) {
    fake_.add_run("run_1", 12);
    // The message makes the body longer than the 300 characters an error quotes. Cut to that
    // length it would no longer parse as JSON, so the code has to be read from the whole body.
    fake_.approval(
        Reply::json(409, json{{"error",
                               {{"code", "stale_generation"},
                                {"message", "The run moved on to a later execution generation while "
                                            "the approval was waiting; fetch the run again and answer "
                                            "with its current execution_generation. " +
                                                std::string(200, '.')}}}}
                             .dump()));
    fake_.stream(Reply::event_stream()
                     .then(event("approval.request", approval_request({{"execution_generation", 11}})))
                     .wait_until(arrived("POST", "/v1/runs/run_1/approval", 2))
                     .then(event("assistant.completed", {{"run_id", "run_1"}, {"content", "Watch: Ok"}})));
    auto hermes = destination();
    auto pending = start(hermes);
    ASSERT_TRUE(recorder_.wait_for_ask());
    EXPECT_EQ(await(recorder_.asks()[0].approver->answer(Choice::once, std::nullopt)),
              traits::Outcome<void>());
    ASSERT_TRUE(pending.get());
    const auto answers = fake_.requests_to("POST", "/v1/runs/run_1/approval");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(json::parse(answers[0].body)["execution_generation"], 11);
    EXPECT_EQ(json::parse(answers[1].body)["execution_generation"], 12);
}

// The hook returns without keeping the approver, and the destination answers "deny" by itself,
// with no help from the test. Each refusal is also shown as activity, named by its command; the
// second request has a null command and becomes "an action".
TEST_F(HermesTurn, AnApprovalThePipelineDoesNotKeepIsRefusedAtOnce) {
    recorder_.keep_approvals = false;
    fake_.stream(
        Reply::event_stream()
            .then(event("approval.request", approval_request({{"choices", {"once"}}})))
            .then(event("approval.request", approval_request({{"command", nullptr}, {"request_id", "r2"}})))
            .wait_until(arrived("POST", "/v1/runs/run_1/approval", 2))
            .then(event("assistant.completed", {{"run_id", "run_1"}, {"content", "Watch: Skipped"}})));
    auto hermes = destination();
    const auto done = turn(hermes);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->reply, "Skipped");
    EXPECT_EQ(recorder_.progress(),
              (std::vector<turn_progress::Progress>{turn_progress::Denied{"rm -rf build"},
                                                    turn_progress::Denied{"an action"}}));
    const auto answers = fake_.requests_to("POST", "/v1/runs/run_1/approval");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(json::parse(answers[0].body)["choice"], "deny");
    EXPECT_EQ(json::parse(answers[1].body)["request_id"], "r2");
}

// Here the automatic "deny" meets a 500. A run left waiting for an approval that can't be answered
// would hang, so it is stopped and the turn fails with the cause. The stream never closes, and the
// reply in it is not taken: the failure alone ends the turn.
TEST_F(HermesTurn, ARefusalThatCannotBeDeliveredStopsTheRunAndFailsTheTurn) {
    recorder_.keep_approvals = false;
    fake_.add_run("run_1", 1);
    fake_.approval(Reply::text(500, "approvals are down"));
    fake_.stream(Reply::event_stream()
                     .then(event("approval.request", approval_request({{"execution_generation", 1}})))
                     .then(event("assistant.completed", {{"run_id", "run_1"}, {"content", "never read"}}))
                     .keep_open());
    auto hermes = destination();
    EXPECT_EQ(turn(hermes),
              Outcome(std::unexpected(std::string(
                  "Hermes asked for approval and Varnel couldn't answer: Hermes approval: HTTP 500 "
                  "approvals are down"))));
    EXPECT_FALSE(fake_.run_active("run_1"));
}

// The same failure, but for an answer the user gives later. The error goes two ways: to the caller
// of `answer`, and into the outcome of the turn.
TEST_F(HermesTurn, AnAnswerThatCannotBeDeliveredLaterEndsTheTurnWithIt) {
    fake_.add_run("run_1", 1);
    fake_.approval(Reply::text(422, "not json"));
    fake_.stream(Reply::event_stream()
                     .then(event("approval.request", approval_request({{"execution_generation", 1}})))
                     .wait_until([this] { return !fake_.run_active("run_1"); })
                     .then(event("run.cancelled", {{"run_id", "run_1"}})));
    auto hermes = destination();
    auto pending = start(hermes);
    ASSERT_TRUE(recorder_.wait_for_ask());
    EXPECT_EQ(await(recorder_.asks()[0].approver->answer(Choice::once, std::nullopt)),
              traits::Outcome<void>(std::unexpected(std::string("Hermes approval: HTTP 422 not json"))));
    EXPECT_EQ(pending.get(),
              Outcome(std::unexpected(std::string(
                  "Hermes asked for approval and Varnel couldn't answer: Hermes approval: HTTP 422 "
                  "not json"))));
    EXPECT_EQ(requests_to("POST", "/v1/runs/run_1/stop"), 1u);
}

// The half-sent event is dropped and the plain chat supplies the reply, so the turn succeeds. The
// recorder still holds the approver at that point, which is why no answer has gone out yet.
TEST_F(HermesTurn, ADroppedStreamDeniesWhatItLeftPending) {
    fake_.add_run("run_1", 2);
    // The connection goes in the middle of an event, with the approval still waiting.
    fake_.stream(Reply::event_stream()
                     .then(event("approval.request", approval_request({{"execution_generation", 2}})))
                     .then("event: assistant.delta\ndata: {\"del"));
    fake_.chat(Reply::json(200, R"({"session_id":"varnel_abc","message":{"content":"Watch: Over"}})"));
    auto hermes = destination();
    const auto done = turn(hermes);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(requests_to("POST", "/v1/runs/run_1/approval"), 0u);

    // The turn is over and the pipeline lets go of its approval: the run hears "deny".
    recorder_.forget_approvals();
    ASSERT_TRUE(fake_.http().wait_for_requests(fake_.requests().size() + 1));
    const auto answers = fake_.requests_to("POST", "/v1/runs/run_1/approval");
    ASSERT_EQ(answers.size(), 1u);
    // The refusal carries the request id and generation the approver was made with, although the
    // turn that received them has ended.
    EXPECT_EQ(answers[0].body,
              "{\n  \"choice\": \"deny\",\n  \"request_id\": \"r1\",\n  \"execution_generation\": 2\n}");
    std::this_thread::sleep_for(100ms); // the deny's own thread reads its answer
}
