/*
 * Checks what can be done to a Hermes run that is already going: reading its execution generation,
 * steering it, stopping it and answering its approval requests. The free functions take a client
 * and return directly, while HermesRun and HermesApproval offer such requests as awaitables and
 * are given a thread pool. An approval answer that can't be delivered is also left in an
 * ApprovalErrorSlot, from which the turn learns of it. The fake Hermes records what it receives,
 * so the tests compare results as well as the requests behind them.
 */
#include "common/process.hpp"
#include "server/hermes/approval_handle.hpp"
#include "server/hermes/client.hpp"
#include "server/hermes/hermes_run.hpp"
#include "server/hermes/runs.hpp"
#include "server/hermes/source.hpp"
#include "tests/support/fake_hermes.hpp"
#include "tests/support/log_capture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace hermes = varnel_server::hermes;
namespace traits = varnel_server::traits;
namespace turn = varnel_server::hermes::turn;
using Choice = varnel_server::wire::ApprovalChoice;
using hermes::Client;
using varnel_test::FakeHermes;
using varnel_test::Reply;

namespace {

// The URL is copied out before the server is destroyed on return, so the caller gets a well-formed
// address where nobody answers.
std::string closed_url() {
    varnel_test::FakeHttp gone;
    return gone.url();
}

// An empty argument leaves its field out altogether. refusal("", "approval_not_pending") gives
// {"error":{"message":"approval_not_pending"}}, which is how a refusal without a code is built.
std::string refusal(std::string_view code, std::string_view message) {
    nlohmann::json reason = nlohmann::json::object();
    if (!code.empty()) {
        reason["code"] = code;
    }
    if (!message.empty()) {
        reason["message"] = message;
    }
    return nlohmann::json{{"error", reason}}.dump();
}

// The run is fixed to run_1 because approval_bodies() reads that run's route only. The request
// offers just once and deny, yet tests below also answer always and session: answer() passes the
// choice on without holding it against this list.
turn::Approval approval_of(std::optional<std::string> request_id, std::optional<std::uint64_t> generation) {
    return turn::Approval{.execution_generation = generation,
                          .run_id = "run_1",
                          .ask = {.choices = {Choice::once, Choice::deny}, .command = "ls"},
                          .request_id = std::move(request_id)};
}

class HermesRuns : public ::testing::Test {
protected:
    void SetUp() override { varnel::process::ignore_sigpipe(); }

    // An empty URL stands for the fixture's own fake. Each call builds a new client, so nothing
    // carries over from one to the next.
    std::shared_ptr<const Client> client(std::string url = {}) const {
        return std::make_shared<const Client>(url.empty() ? fake_.url() : url, "k", 180s, 7200s);
    }

    // Runs the awaitable on the calling thread and blocks until it has ended, even if part of its
    // work happens on another thread: the unfinished coroutine keeps run() from returning.
    template <typename T> T await(traits::Awaitable<T> awaitable) {
        asio::io_context io;
        auto done = asio::co_spawn(io, std::move(awaitable), asio::use_future);
        io.run();
        return done.get();
    }

    // The bodies stay raw text so that tests can compare field order and indentation. Parsing
    // would lose both, since nlohmann::json sorts its keys.
    std::vector<std::string> approval_bodies() const {
        std::vector<std::string> bodies;
        for (const auto& request : fake_.requests_to("POST", "/v1/runs/run_1/approval")) {
            bodies.push_back(request.body);
        }
        return bodies;
    }

    FakeHermes fake_;
    asio::thread_pool pool_{4};
};

} // namespace

TEST_F(HermesRuns, TheGenerationIsReadFromTheRunStateOrIsNone) {
    // A generation that is null or absent is an ordinary none and stays out of the log. One of the
    // wrong type, as in run_text, or a failed request also gives none, but with a warning.
    fake_.add_run("run_1", 7);
    fake_.add_run("run_null", std::nullopt);
    fake_.http().route("GET", "/v1/runs/run_text", Reply::json(200, R"({"execution_generation":"7"})"));
    fake_.http().route("GET", "/v1/runs/run_bare", Reply::json(200, R"({"other":1})"));
    const varnel_test::LogCapture log;
    EXPECT_EQ(hermes::generation(*client(), "run_1"), 7u);
    EXPECT_EQ(hermes::generation(*client(), "run_null"), std::nullopt);
    EXPECT_EQ(hermes::generation(*client(), "run_bare"), std::nullopt);
    // This has to come before the two failing look-ups, which write the very text that is searched
    // for here.
    EXPECT_TRUE(log.matching("couldn't look up").empty());

    EXPECT_EQ(hermes::generation(*client(), "run_text"), std::nullopt);
    EXPECT_EQ(hermes::generation(*client(), "run_missing"), std::nullopt); // 404
    const auto warnings = log.matching("couldn't look up");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("couldn't look up run_text: Hermes chat: unexpected reply ("),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[1].find("couldn't look up run_missing: Hermes run: HTTP 404 "), std::string::npos)
        << warnings[1];
}

TEST_F(HermesRuns, SteeringIsTakenOrNotOrFails) {
    struct Case {
        Reply reply;
        std::expected<bool, std::string> steered;
    };
    // The result has two levels: the expected says whether Hermes gave a usable answer, the bool
    // inside whether the run took the text. 404 and 409 are therefore a plain false, and only the
    // 500 is an error.
    const Case cases[] = {
        {Reply::json(202, "{}"), true},
        {Reply::json(404, "{}"), false},
        {Reply::json(409, "{}"), false},
        {Reply::json(500, "broken"), std::unexpected(std::string("Hermes steer: HTTP 500 broken"))},
    };
    for (const auto& c : cases) {
        // Setting the route again replaces the previous case's reply, while the recorded requests
        // go on adding up to the four counted after the loop.
        fake_.http().route("POST", "/v1/runs/run_1/steer", c.reply);
        const auto steered = hermes::steer(*client(), "run_1", "more");
        if (c.steered) {
            ASSERT_TRUE(steered) << steered.error().text();
            EXPECT_EQ(*steered, *c.steered);
        } else {
            ASSERT_FALSE(steered);
            EXPECT_EQ(steered.error().text(), c.steered.error());
        }
    }
    const auto sent = fake_.requests_to("POST", "/v1/runs/run_1/steer");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].body, "{\n  \"input\": \"more\"\n}");
    EXPECT_EQ(sent[0].authorization, "Bearer k");
}

TEST_F(HermesRuns, TheRunHandleSteersTheTextBehindItsSourceLine) {
    fake_.add_run("run_1", 1);
    // The flag is shared with the handle: stop() sets it, and whoever else holds the pointer can
    // tell that the end of the run was asked for.
    const auto stopped = std::make_shared<std::atomic<bool>>(false);
    hermes::HermesRun run("run_1", client(), pool_, stopped);
    const traits::Source source{.device = "Apple Watch", .dictated = false};
    EXPECT_EQ(await(run.steer("and the rest", source)), traits::Outcome<bool>(true));
    const auto sent = fake_.requests_to("POST", "/v1/runs/run_1/steer");
    ASSERT_EQ(sent.size(), 1u);
    // The handle puts the source line in front of the text itself. hermes::steer sends its text
    // unchanged, as the previous test shows with "more".
    EXPECT_EQ(nlohmann::json::parse(sent[0].body)["input"], hermes::with_source(source, "and the rest"));

    EXPECT_EQ(await(run.stop()), traits::Outcome<void>());
    EXPECT_TRUE(stopped->load());
    EXPECT_FALSE(fake_.run_active("run_1"));
    // The run is over: more text is not taken, and stopping again still succeeds.
    EXPECT_EQ(await(run.steer("late", source)), traits::Outcome<bool>(false));
    fake_.http().route("POST", "/v1/runs/run_1/stop", Reply::json(409, "{}"));
    EXPECT_EQ(await(run.stop()), traits::Outcome<void>());

    // A 409 means there is nothing left to stop and counts as success. A 500 leaves open whether
    // the run has ended, so it has to reach the caller.
    fake_.http().route("POST", "/v1/runs/run_1/stop", Reply::json(500, "no"));
    EXPECT_EQ(await(run.stop()),
              traits::Outcome<void>(std::unexpected(std::string("Hermes stop: HTTP 500 no"))));
}

TEST_F(HermesRuns, StoppingSetsTheFlagEvenWhenHermesCannotBeReached) {
    const auto stopped = std::make_shared<std::atomic<bool>>(false);
    hermes::HermesRun run("run_1", client(closed_url()), pool_, stopped);
    // The call alone must set the flag, not the awaiting of its result. An Asio coroutine body
    // does not start until it is awaited, so a flag set only inside one would still be false at
    // the next check.
    auto stopping = run.stop();
    EXPECT_TRUE(stopped->load()); // before the request has even been awaited
    const auto result = await(std::move(stopping));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Hermes stop: ")) << result.error();
}

TEST_F(HermesRuns, AnAnswerCarriesTheChoiceTheRequestIdAndTheGenerationInThatOrder) {
    fake_.add_run("run_1", 9);
    // The record's 7 is sent although the run itself stands at 9. The last of the three answers
    // finds null in the run state and leaves the field out instead of sending null.
    ASSERT_TRUE(hermes::answer(*client(), approval_of("r1", 7), Choice::always));
    ASSERT_TRUE(hermes::answer(*client(), approval_of(std::nullopt, std::nullopt), Choice::once)); // reads 9
    fake_.set_generation("run_1", std::nullopt);
    ASSERT_TRUE(hermes::answer(*client(), approval_of(std::nullopt, std::nullopt), Choice::session));
    EXPECT_EQ(approval_bodies(),
              (std::vector<std::string>{
                  "{\n  \"choice\": \"always\",\n  \"request_id\": \"r1\",\n  \"execution_generation\": 7\n}",
                  "{\n  \"choice\": \"once\",\n  \"execution_generation\": 9\n}",
                  "{\n  \"choice\": \"session\"\n}",
              }));
    // The record's own generation needs no look-up.
    EXPECT_EQ(fake_.requests_to("GET", "/v1/runs/run_1").size(), 2u);
}

TEST_F(HermesRuns, RefusalsAreReadFromTheWholeBody) {
    // Hermes explains itself at length; the reason code still decides, wherever it stands in the body.
    const std::string long_message(600, 'm');
    struct Case {
        std::string name;
        std::vector<Reply> answers;
        std::string failure; // empty: the answer counts as delivered
        std::size_t posts;
    };
    // An error quotes only the first 300 characters of a body. With a message of 600 the quoted
    // part is no longer complete JSON, so the reason has to be read before the text is shortened.
    const std::string stale = refusal("stale_generation", long_message);
    // A request that is no longer pending or active needs no answer, so those refusals count as
    // delivered. Only a stale generation is worth a second post, and a second stale answer is
    // final. The first case shows that the message is consulted when there is no code.
    const Case cases[] = {
        {"not pending, by message only", {Reply::json(409, refusal("", "approval_not_pending"))}, "", 1},
        {"not active, with a long message",
         {Reply::json(409, refusal("approval_not_active", long_message))},
         "",
         1},
        {"stale with a long message, then taken", {Reply::json(409, stale), Reply::json(200, "{}")}, "", 2},
        {"stale twice",
         {Reply::json(409, stale), Reply::json(409, stale)},
         "Hermes approval: HTTP 409 " + stale.substr(0, 300),
         2},
        {"another reason",
         {Reply::json(409, refusal("forbidden", ""))},
         "Hermes approval: HTTP 409 " + refusal("forbidden", ""),
         1},
        {"an error without code or message",
         {Reply::json(400, R"({"error":{}})")},
         R"(Hermes approval: HTTP 400 {"error":{}})",
         1},
        {"not JSON", {Reply::text(422, "nope")}, "Hermes approval: HTTP 422 nope", 1},
    };
    for (const auto& c : cases) {
        // A new fake for each case starts with no queued replies and no recorded requests, so the
        // counts below need no offset.
        FakeHermes fake;
        fake.add_run("run_1", 3);
        for (const auto& reply : c.answers) {
            fake.approval(reply);
        }
        const Client to_fake(fake.url(), "k", {}, {});
        const auto answered = hermes::answer(to_fake, approval_of("r1", 1), Choice::deny);
        if (c.failure.empty()) {
            EXPECT_TRUE(answered) << c.name << ": " << answered.error().text();
        } else {
            ASSERT_FALSE(answered) << c.name;
            EXPECT_EQ(answered.error().text(), c.failure) << c.name;
        }
        const auto posts = fake.requests_to("POST", "/v1/runs/run_1/approval");
        ASSERT_EQ(posts.size(), c.posts) << c.name;
        if (c.posts == 2) {
            // The retry asks for the run's generation again and sends the new one.
            EXPECT_EQ(fake.requests_to("GET", "/v1/runs/run_1").size(), 1u) << c.name;
            // The 1 comes from the approval record and the 3 from the run state that the fake
            // serves.
            EXPECT_EQ(nlohmann::json::parse(posts[0].body)["execution_generation"], 1) << c.name;
            EXPECT_EQ(nlohmann::json::parse(posts[1].body)["execution_generation"], 3) << c.name;
        }
    }
}

TEST_F(HermesRuns, AnAnswerForARequestNoLongerWaitingIsLoggedAsAnsweredAlready) {
    fake_.approval(Reply::json(409, refusal("approval_not_pending", "")));
    const varnel_test::LogCapture log;
    // The caller sees plain success here, so the log line is the only trace that this answer came
    // too late to matter.
    ASSERT_TRUE(hermes::answer(*client(), approval_of("r1", 1), Choice::once));
    EXPECT_EQ(log.matching("the approval for run_1 was answered already").size(), 1u);
}

TEST_F(HermesRuns, AnUndeliveredAnswerStopsTheRunAndIsLeftForTheTurn) {
    fake_.add_run("run_1", 1);
    fake_.approval(Reply::text(422, "nope"));
    hermes::ApprovalErrorSlot slot;
    const varnel_test::LogCapture log;
    // The failure is reported twice, as the return value and in the slot for the turn. The run is
    // stopped as well, because it would otherwise go on waiting for an answer that can't reach it.
    const auto settled =
        hermes::HermesApproval::settle(*client(), approval_of("r1", 1), Choice::once, "too risky", slot);
    EXPECT_EQ(settled, traits::Outcome<void>(std::unexpected(std::string("Hermes approval: HTTP 422 nope"))));
    const auto left = slot.take();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->text(), "Hermes approval: HTTP 422 nope");
    EXPECT_FALSE(fake_.run_active("run_1"));
    EXPECT_TRUE(fake_.requests_to("POST", "/v1/runs/run_1/steer").empty()); // no reason after a failure
    EXPECT_EQ(log.matching("couldn't answer the approval for run_1: Hermes approval: HTTP 422 nope").size(),
              1u);

    // A stop that fails too is logged; the error is still left for the turn.
    fake_.approval(Reply::text(422, "nope"));
    fake_.http().route("POST", "/v1/runs/run_1/stop", Reply::json(500, "down"));
    // The return value was checked in the first half; here the slot and the second log line are
    // what counts.
    static_cast<void>(
        hermes::HermesApproval::settle(*client(), approval_of("r1", 1), Choice::once, std::nullopt, slot));
    EXPECT_TRUE(slot.holds());
    EXPECT_EQ(log.matching("couldn't stop run_1: Hermes stop: HTTP 500 down").size(), 1u);
}

TEST_F(HermesRuns, ADeliveredAnswerTellsTheRunWhyWhenThereIsAReason) {
    fake_.add_run("run_1", 1);
    hermes::ApprovalErrorSlot slot;
    // The reason travels as a steer request of its own, after the answer. The approval body has
    // room only for the choice, the request id and the generation.
    ASSERT_TRUE(hermes::HermesApproval::settle(*client(), approval_of("r1", 1), Choice::deny,
                                               "[Varnel] not now", slot));
    const auto steered = fake_.requests_to("POST", "/v1/runs/run_1/steer");
    ASSERT_EQ(steered.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(steered[0].body)["input"],
              "[Varnel] not now"); // as it is, no source line

    // The reason not reaching the run does not undo the answer.
    fake_.http().route("POST", "/v1/runs/run_1/steer", Reply::json(500, "down"));
    const varnel_test::LogCapture log;
    // No approval reply is queued, so the fake accepts the answer and only the steer fails. The
    // slot has to stay empty, because an error in it would count against a turn whose approval
    // went through.
    EXPECT_TRUE(hermes::HermesApproval::settle(*client(), approval_of("r1", 1), Choice::deny,
                                               "[Varnel] not now", slot));
    EXPECT_FALSE(slot.holds());
    EXPECT_EQ(log.matching("couldn't tell run_1 why: Hermes steer: HTTP 500 down").size(), 1u);
}

TEST_F(HermesRuns, AHandleTakesOneAnswer) {
    fake_.add_run("run_1", 1);
    auto approval = std::make_shared<hermes::HermesApproval>(approval_of("r1", 1), client(), pool_,
                                                             std::make_shared<hermes::ApprovalErrorSlot>());
    EXPECT_EQ(await(approval->answer(Choice::once, std::nullopt)), traits::Outcome<void>());
    // The handle itself remembers that it was answered and refuses without asking Hermes: the list
    // of bodies below holds a single post.
    EXPECT_EQ(await(approval->answer(Choice::deny, std::nullopt)),
              traits::Outcome<void>(std::unexpected(std::string("it was answered already"))));
    approval.reset(); // answered: dropping it sends nothing
    // A deny sent on dropping the handle would go out in the background, so its absence can only
    // be checked after a pause.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(approval_bodies(),
              (std::vector<std::string>{"{\n  \"choice\": \"once\",\n  \"request_id\": \"r1\",\n"
                                        "  \"execution_generation\": 1\n}"}));
}

TEST_F(HermesRuns, AHandleDroppedWithoutAnAnswerDeniesTheRequest) {
    fake_.add_run("run_1", 1);
    auto approval = std::make_shared<hermes::HermesApproval>(approval_of("r1", 1), client(), pool_,
                                                             std::make_shared<hermes::ApprovalErrorSlot>());
    // Giving up the last reference destroys the handle, and that sends the deny; otherwise the run
    // would wait for an answer that nobody can give any more. The record has its generation, so no
    // look-up comes first and the one request awaited below is the approval post.
    approval.reset();
    ASSERT_TRUE(fake_.http().wait_for_requests(1));
    EXPECT_EQ(approval_bodies(),
              (std::vector<std::string>{"{\n  \"choice\": \"deny\",\n  \"request_id\": \"r1\",\n"
                                        "  \"execution_generation\": 1\n}"}));
    std::this_thread::sleep_for(100ms); // the deny's thread finishes reading the answer
}
