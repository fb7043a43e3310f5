// Which agent and model each capture goes to, with an agent registry installed: a thread's own choice, the
// agent it used last, the default, freezing on the capture, and destinations.

#include "server/agents/agents.hpp"
#include "server/captures/pipeline.hpp"
#include "tests/support/fake_agents.hpp"
#include "tests/support/fake_workers.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

namespace agents = varnel_server::agents;
namespace captures = varnel_server::captures;
namespace store = varnel_server::store;
namespace wire = varnel_server::wire;
using agents::Selection;

namespace {

// The prefix has 35 characters, so a single digit completes a 36-character id; n must stay within
// 0 to 9.
std::string id(int n) {
    return "00000000-0000-4000-8000-00000000000" + std::to_string(n);
}

// Runs the agent picker against a real store in a temporary folder. The helpers prepare rows
// through with_store, while those that ask the picker take the pipeline's lock and pass the locked
// state on.
class AgentChoice : public ::testing::Test {
protected:
    void SetUp() override { pipeline.agent_picker().enable_agents(registry); }

    // A finished capture, in the thread of `thread` (its own thread when none), started at minute n.
    void capture(int n, std::optional<int> thread = std::nullopt) {
        // The minute is one digit after a fixed 0, so n must be at most 9, and a higher n means a
        // later capture.
        pipeline.with_store([&](store::Store& s) {
            const auto started = "2026-01-01T10:0" + std::to_string(n) + ":00.000Z";
            ASSERT_TRUE(
                s.create(id(n), "watch", started, thread ? std::optional(id(*thread)) : std::nullopt, false));
            ASSERT_TRUE(s.finish(id(n), "message " + std::to_string(n)));
        });
    }
    // An empty scope sets the default; a thread's id sets that thread's own choice.
    void select(std::string_view scope, const Selection& selection) {
        pipeline.with_store([&](store::Store& s) { ASSERT_TRUE(s.set_agent_selection(scope, selection)); });
    }
    // Writes the agent straight to the capture's row without asking the picker, so a test can give
    // a thread any history it needs.
    void sent_to(int n, const Selection& selection) {
        pipeline.with_store([&](store::Store& s) { ASSERT_TRUE(s.freeze_agent(id(n), selection)); });
    }
    std::optional<Selection> chosen(std::string_view thread) {
        auto state = pipeline.lock();
        return pipeline.agent_picker().chosen(*state, thread).value();
    }
    std::optional<Selection> stored(std::string_view scope) {
        return pipeline.with_store([&](store::Store& s) { return s.agent_selection(scope).value(); });
    }
    wire::Capture get(int n) {
        return pipeline.with_store([&](store::Store& s) { return s.get(id(n)).value().value(); });
    }
    captures::Result<std::shared_ptr<varnel_server::traits::Destination>> destination_for(int n) {
        auto state = pipeline.lock();
        return pipeline.agent_picker().destination_for(*state, id(n));
    }
    bool unpicked(int n) {
        auto state = pipeline.lock();
        return pipeline.agent_picker().agent_unpicked(*state, id(n));
    }

    // Members are built in this order and destroyed in reverse: the registry needs the workspace
    // and the pool, and the pipeline needs the folder, the pool and the parked context, so those
    // must come first.
    varnel_test::FakeAgents fakes; // claude and codex on PATH
    varnel_test::TempDir dir;
    boost::asio::thread_pool pool{1};
    std::shared_ptr<agents::Agents> registry =
        agents::Agents::make(pool, {"http://127.0.0.1:9", "", 1, 1}, fakes.workspace());
    // Never run: the agent check that installing the registry schedules stays parked.
    boost::asio::io_context parked;
    // The echo destination is the fixed one; the tests below expect it to be passed over once a
    // registry is installed.
    captures::Captures pipeline = captures::Captures::create(
        {parked.get_executor(), &pool}, store::Store::open(dir.path()).value(), nullptr,
        std::make_shared<varnel_test::FakeDestination>("echo"), nullptr, nullptr, {});
};

TEST_F(AgentChoice, AThreadsOwnChoiceThenItsLastAgentThenTheDefault) {
    capture(1);
    EXPECT_EQ(chosen(id(1)), std::nullopt);
    select("", {"codex", ""});
    EXPECT_EQ(chosen(id(1)), (Selection{"codex", ""}));
    EXPECT_EQ(chosen(""), (Selection{"codex", ""}));

    // The latest capture that went to an agent counts, the coding handoff's not.
    capture(2, 1);
    capture(3, 1);
    capture(4, 1);
    sent_to(2, {"hermes", ""});
    sent_to(3, {"claude", "sonnet"});
    // Capture 4 is the newest in the thread, but its handoff is skipped, so the answer comes from
    // capture 3 (claude, sonnet) and not from the older capture 2 (hermes).
    pipeline.with_store([&](store::Store& s) {
        ASSERT_TRUE(s.set_dispatch(id(4), "handoff", std::nullopt, wire::ReplyStatus::done, "ok", "ok"));
    });
    EXPECT_EQ(chosen(id(1)), (Selection{"claude", "sonnet"}));

    // The thread's own choice now outranks the claude of capture 3.
    select(id(1), {"hermes", "lab::a"});
    EXPECT_EQ(chosen(id(1)), (Selection{"hermes", "lab::a"}));
    // The default scope never looks at a thread.
    EXPECT_EQ(chosen(""), (Selection{"codex", ""}));
}

TEST_F(AgentChoice, FreezingFixesTheAgentOnceAndTheThreadKeepsIt) {
    select("", {"claude", ""});
    capture(1);
    {
        auto state = pipeline.lock();
        // Capture 1 has no choice of its own thread, so the default, claude, is taken. Freezing
        // writes it to the capture and also stores it as the thread's choice, as the checks below
        // show.
        ASSERT_TRUE(pipeline.agent_picker().freeze_agent(*state, id(1)));
    }
    EXPECT_EQ(get(1).destination, "claude");
    EXPECT_EQ(get(1).model, "");
    EXPECT_EQ(stored(id(1)), (Selection{"claude", ""}));

    // A later default leaves the thread with its agent; a new choice of the thread moves only new captures.
    select("", {"codex", ""});
    capture(2, 1);
    select(id(1), {"codex", "gpt-5"});
    {
        auto state = pipeline.lock();
        // Freezing capture 1 again succeeds but changes nothing: it keeps claude although its
        // thread now says codex. Capture 2, not frozen before, takes codex with gpt-5.
        ASSERT_TRUE(pipeline.agent_picker().freeze_agent(*state, id(1)));
        ASSERT_TRUE(pipeline.agent_picker().freeze_agent(*state, id(2)));
        EXPECT_EQ(pipeline.agent_picker().freeze_agent(*state, id(9)).error().text(), "unknown capture");
    }
    EXPECT_EQ(get(1).destination, "claude");
    EXPECT_EQ(get(2).destination, "codex");
    EXPECT_EQ(get(2).model, "gpt-5");
    ASSERT_TRUE(destination_for(1).value());
    EXPECT_EQ(destination_for(1).value()->id(), "claude");
}

TEST_F(AgentChoice, DestinationsAndWhenAnAgentMustStillBeFound) {
    capture(1);
    // No thread choice, no earlier agent and no default: the capture waits for a pick. That state
    // is a successful null destination, not an error, so callers must check the pointer as well as
    // the result.
    EXPECT_TRUE(unpicked(1));
    EXPECT_EQ(destination_for(1).value(), nullptr);
    // An unknown capture is not reported as waiting for an agent; the error comes from
    // destination_for.
    EXPECT_FALSE(unpicked(9));
    EXPECT_EQ(destination_for(9).error().text(), "unknown capture");

    select(id(1), {"t3", ""});
    // A choice exists, so nothing is left to pick, even though no connector can serve it. The
    // refusal has its own error kind, which tells it apart from an unknown capture.
    EXPECT_FALSE(unpicked(1));
    const auto refused = destination_for(1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), captures::Error::Kind::selection_refused);
    EXPECT_EQ(refused.error().text(), "No supported connector for this agent");

    select(id(1), {"codex", "gpt-5"});
    EXPECT_EQ(destination_for(1).value()->id(), "codex");
}

TEST_F(AgentChoice, TheFirstRegistryStays) {
    // The second call is ignored without an error, and the picker still returns the very same
    // registry object.
    pipeline.agent_picker().enable_agents(agents::Agents::unconnected(pool, fakes.workspace()));
    EXPECT_EQ(pipeline.agent_picker().agents(), registry);
}

// With no registry, the picker falls back to the destination given to create and leaves agent
// choices aside.
TEST(AgentChoiceWithoutRegistry, EveryCaptureGoesToTheFixedDestination) {
    varnel_test::TempDir dir;
    const auto echo = std::make_shared<varnel_test::FakeDestination>("echo");
    boost::asio::io_context io;
    const auto pipeline =
        captures::Captures::create({io.get_executor(), nullptr}, store::Store::open(dir.path()).value(),
                                   nullptr, echo, nullptr, nullptr, {});
    pipeline.with_store([&](store::Store& s) {
        ASSERT_TRUE(s.create(id(1), "watch", "2026-01-01T10:00:00.000Z", std::nullopt, false));
        // This default would send the capture to codex if a registry were installed; here it must
        // have no effect.
        ASSERT_TRUE(s.set_agent_selection("", {"codex", ""}));
    });
    auto state = pipeline.lock();
    EXPECT_EQ(pipeline.agent_picker().destination_for(*state, id(1)).value(), echo);
    // Even an id with no row gives echo, where the fixture with a registry answers "unknown
    // capture".
    EXPECT_EQ(pipeline.agent_picker().destination_for(*state, id(9)).value(), echo);
    EXPECT_FALSE(pipeline.agent_picker().agent_unpicked(*state, id(1)));
    ASSERT_TRUE(pipeline.agent_picker().freeze_agent(*state, id(1)));
    // Freezing succeeds as a step that records no model: the field stays unset, unlike the empty
    // string that a frozen default model leaves.
    EXPECT_EQ(state->store->get(id(1)).value()->model, std::nullopt);
}

} // namespace

// The choice is stored without complaint, so the failure appears only when the dispatch begins. It
// must then end in the row, or the reply would stay pending with nothing left to finish it.
TEST_F(AgentChoice, ACaptureWhoseAgentCannotBeMadeFailsRatherThanStayPending) {
    capture(1);
    select(id(1), Selection{"t3code", ""});
    pipeline.with_store([&](store::Store& s) {
        // Puts the reply into the pending state, so the failed status checked below can only come
        // from begin_dispatch.
        ASSERT_TRUE(s.set_undispatched(id(1), wire::ReplyStatus::pending, std::nullopt, std::nullopt));
    });
    // False means that no dispatch was begun; the reason is left in the capture's reply, behind
    // the "[error] " prefix.
    EXPECT_FALSE(pipeline.turns().begin_dispatch(id(1), captures::Queued::fresh));
    const auto after = get(1);
    EXPECT_EQ(after.reply_status, wire::ReplyStatus::failed);
    ASSERT_TRUE(after.reply);
    EXPECT_TRUE(after.reply->starts_with("[error] ")) << *after.reply;
}
