// MCP sessions against the T3 Code double on loopback, whose endpoint is the reference MCP SDK: opening in
// JSON and in event-stream answers, the headers and ids of every message, the protocol version and session id
// T3 gives, the tool catalog check, tool calls and their results, the launch guard, the close on drop, and
// every way an answer can fail.

#include "server/handoff/mcp/endpoint_url.hpp"
#include "server/handoff/mcp/mcp.hpp"
#include "tests/support/fake_t3.hpp"
#include "tests/support/relay/test_ca.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace varnel_server::handoff::mcp;
using nlohmann::ordered_json;
using varnel_test::FakeT3;
using varnel_test::T3Request;

// Most tests here follow one pattern: plant a fault in the T3 double, drive a session against it,
// then read back the requests that the double recorded. The double and its token belong to one
// test alone, so faults and request counts do not leak into the next.
class McpSession : public ::testing::Test {
protected:
    // The budget becomes a fixed point in time when the call is made. The result is handed back
    // unopened so that a test can look at the error text, and token_ is read at each call, so a
    // test may change it first.
    std::expected<Mcp, std::string> open(std::chrono::seconds budget = std::chrono::seconds(60)) {
        return Mcp::open_until(endpoint_, token_, Mcp::Clock::now() + budget);
    }

    // For tests in which opening must succeed. It throws because the ASSERT macros need a function
    // that returns void; GoogleTest reports the exception as a failure of the test and shows the
    // error text.
    Mcp opened() {
        auto session = open();
        if (!session) {
            throw std::runtime_error(session.error());
        }
        return std::move(*session);
    }

    // The close of a session goes to the same path, so a DELETE is counted here along with the
    // posted messages.
    std::vector<T3Request> mcp_requests() const { return t3_.requests_to("/mcp"); }

    // The next tools/call is answered with these bytes instead of T3's own answer.
    void answer_call(std::string content_type, ordered_json pieces, bool cut = false, bool hold = false) {
        // The fault holds for a single tools/call, so a later call in the same test gets T3's own
        // answer again unless another fault is planted.
        t3_.fault({{"at", "tools/call"},
                   {"reply",
                    {{"headers", {{"content-type", content_type}}},
                     {"body", pieces},
                     {"cut", cut},
                     {"hold", hold}}},
                   {"times", 1}});
    }

    std::expected<varnel::json::Value, std::string> list_projects(Mcp& session) {
        return session.call("t3_project_list", {{"cursor", 0}, {"limit", 100}});
    }

    // Members are built in the order of their declaration. The double has to come first, since the
    // endpoint and the token are both asked from it.
    FakeT3 t3_;
    Url endpoint_ = endpoint_url(t3_.endpoint()).value();
    std::string token_ = t3_.issue_token();
};

// The clientRequestId is fixed, so two calls with these arguments are one and the same request to
// T3. The launch guard test relies on that.
const ordered_json launch_arguments = {
    {"projectId", "project-1"},
    {"title", "Fix the build"},
    {"message", "Make the build green."},
    {"runtimeMode", "approval-required"},
    {"interactionMode", "plan"},
    {"workspaceStrategy", {{"type", "worktree"}, {"baseRef", "HEAD"}, {"startFromOrigin", false}}},
    {"clientRequestId", "varnel-request-1"}};

TEST_F(McpSession, WorksWithJsonAndWithEventStreamAnswers) {
    for (const std::string_view mode : {"json", "sse"}) {
        SCOPED_TRACE(mode);
        // Both rounds use the same double, whose record keeps growing, so the requests of this
        // round are those after this count. The close of the previous round's session was sent
        // when it was dropped at the end of the loop body, and is already counted.
        const auto before = mcp_requests().size();
        t3_.answer_in(mode);
        auto session = opened();
        ASSERT_TRUE(session.check_tools());
        const auto listed = list_projects(session);
        ASSERT_TRUE(listed) << listed.error();
        const auto* projects = listed->find("projects");
        ASSERT_NE(projects, nullptr);
        ASSERT_EQ(projects->elements.size(), 1u);
        EXPECT_EQ(projects->elements[0].find("id")->text, "project-1");

        const auto seen = mcp_requests();
        // The four are initialize, the initialized notification, tools/list and tools/call. The
        // session is still open at this point, so its close is not among them.
        ASSERT_EQ(seen.size() - before, 4u);
        const std::string expected_type = mode == "json" ? "application/json" : "text/event-stream";
        for (std::size_t i = before; i < seen.size(); ++i) {
            // A notification is not answered with a JSON-RPC message, so there is no content type
            // to compare.
            if (seen[i].rpc != "notifications/initialized") {
                EXPECT_EQ(seen[i].answered, expected_type) << *seen[i].rpc;
            }
        }
    }
}

TEST_F(McpSession, NumbersEveryMessageAndCarriesTheSessionAndVersionT3Gave) {
    auto session = opened();
    ASSERT_TRUE(session.check_tools());
    const auto seen = mcp_requests();
    ASSERT_EQ(seen.size(), 3u);
    const auto message = [&](std::size_t i) { return nlohmann::ordered_json::parse(seen[i].body); };

    EXPECT_EQ(
        message(0).dump(),
        R"({"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},)"
        R"("clientInfo":{"name":"Varnel","version":"0.1.0"}},"id":1})");
    EXPECT_EQ(message(1).dump(), R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    // The id goes from 1 to 3: the notification in between carries no id but still uses up number
    // 2.
    EXPECT_EQ(message(2).dump(), R"({"jsonrpc":"2.0","method":"tools/list","params":{},"id":3})");

    // Ours in this order, whatever the HTTP client adds around them.
    std::vector<std::string> ours;
    // The second request is used because it is the first that can carry a session id. Host and
    // Content-Length are the two names left out, so another header added to the message would fail
    // the comparison.
    for (const auto& [name, value] : seen[1].headers) {
        if (name != "Host" && name != "Content-Length") {
            ours.push_back(name);
        }
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"Authorization", "Accept", "MCP-Protocol-Version",
                                              "Mcp-Session-Id", "Content-Type"}));
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + token_);
    EXPECT_EQ(seen[0].header("Accept"), "application/json, text/event-stream");
    // T3 has not chosen a version when initialize is sent, so the header carries the one that the
    // body offers.
    EXPECT_EQ(seen[0].header("MCP-Protocol-Version"), "2025-03-26");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Mcp-Session-Id"), std::nullopt);
    // Without this check the two comparisons below would also pass when neither side has an id,
    // because two empty optionals are equal.
    ASSERT_TRUE(session.session_id());
    EXPECT_EQ(seen[1].header("Mcp-Session-Id"), session.session_id());
    EXPECT_EQ(seen[2].header("Mcp-Session-Id"), session.session_id());
}

TEST_F(McpSession, TakesOnlyAnAcceptedProtocolVersion) {
    // T3 picks another version than the 2025-03-26 that was offered. The session must take it over
    // and send it in the header from then on, not repeat its own offer.
    t3_.fault({{"at", "initialize"}, {"set", {{"result.protocolVersion", "2025-06-18"}}}, {"times", 1}});
    {
        auto session = opened();
        EXPECT_EQ(session.protocol_version(), "2025-06-18");
        ASSERT_TRUE(session.check_tools());
        EXPECT_EQ(mcp_requests().back().header("MCP-Protocol-Version"), "2025-06-18");
    }
    // The version is compared exactly: a leading space is not trimmed away, and a well-formed but
    // older date is refused as well. A missing field has its own text, so the two causes can be
    // told apart.
    const std::pair<ordered_json, std::string_view> refused[] = {
        {{{"at", "initialize"}, {"set", {{"result.protocolVersion", " 2025-06-18"}}}, {"times", 1}},
         "T3 selected an unsupported MCP protocol version."},
        {{{"at", "initialize"}, {"set", {{"result.protocolVersion", "2024-10-07"}}}, {"times", 1}},
         "T3 selected an unsupported MCP protocol version."},
        {{{"at", "initialize"}, {"remove", {"result.protocolVersion"}}, {"times", 1}},
         "T3's response is missing protocolVersion."},
    };
    for (const auto& [fault, text] : refused) {
        t3_.fault(fault);
        const auto session = open();
        ASSERT_FALSE(session) << fault.dump();
        EXPECT_EQ(session.error(), text);
    }
}

TEST_F(McpSession, RefusesASessionIdOverItsBound) {
    // The bound is 1024 characters: 1025 are refused here, and exactly 1024 are accepted and sent
    // back whole further down. After the refusal even the close is left out, so the oversized id
    // never goes back to T3.
    t3_.fault({{"at", "initialize"}, {"session_id", std::string(1025, 's')}, {"times", 1}});
    const auto refused = open();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "T3 returned an invalid MCP session.");
    EXPECT_EQ(mcp_requests().size(), 1u) << "nothing after the refused answer";

    const std::string longest(1024, 'k');
    t3_.fault({{"at", "initialize"}, {"session_id", longest}, {"times", 1}});
    auto session = opened();
    EXPECT_EQ(session.session_id(), longest);
    ASSERT_TRUE(session.check_tools());
    EXPECT_EQ(mcp_requests().back().header("Mcp-Session-Id"), longest);
}

TEST_F(McpSession, SendsAnEmptySessionIdOnceT3GaveOne) {
    t3_.fault({{"at", "initialize"}, {"session_id", ""}, {"times", 1}});
    // T3 knows no session by the empty id it gave; what counts is that it is sent back as given, and that
    // the failed opening closes it.
    const auto session = open();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(),
              "T3 returned HTTP 404. Check T3 Code and retry with the same handoff request.");
    // The three are initialize, the notification that gets the 404, and the close. An empty header
    // value differs from a missing header, which would read as nullopt, so the code must not treat
    // an empty id as no id.
    const auto seen = mcp_requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].header("Mcp-Session-Id"), "");
    EXPECT_EQ(seen[2].method, "DELETE");
    EXPECT_EQ(seen[2].header("Mcp-Session-Id"), "");
}

TEST_F(McpSession, RefusesJsonRpcErrorsAndAnswersWithoutAResult) {
    auto session = opened();
    // In the second case the result stays in the answer and the error is null. It is refused all
    // the same: the presence of the error member decides, not its value.
    const std::pair<ordered_json, std::string_view> cases[] = {
        {{{"at", "tools/call"},
          {"set", {{"error", {{"code", -32603}, {"message", "boom"}}}}},
          {"remove", {"result"}}},
         "T3 rejected the MCP request. Check the connection's access and T3 version."},
        {{{"at", "tools/call"}, {"set", {{"error", nullptr}}}},
         "T3 rejected the MCP request. Check the connection's access and T3 version."},
        {{{"at", "tools/call"}, {"remove", {"result"}}}, "T3 returned an MCP response without a result."},
    };
    for (const auto& [fault, text] : cases) {
        // The table is const, so the limit of one use is added to a copy. All cases share one
        // session, which shows that a refused answer does not stop the next call from being sent
        // and read.
        ordered_json once = fault;
        once["times"] = 1;
        t3_.fault(once);
        const auto result = list_projects(session);
        ASSERT_FALSE(result) << fault.dump();
        EXPECT_EQ(result.error(), text);
    }
}

TEST_F(McpSession, ReadsToolResultsStructuredOrAsTheirFirstJsonText) {
    auto session = opened();
    // The fault sets just the flag and leaves the rest of the answer in place, so isError has to
    // be looked at before any result is taken.
    t3_.fault({{"at", "tools/call"}, {"set", {{"result.isError", true}}}, {"times", 1}});
    const auto failed = list_projects(session);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "T3 could not complete t3_project_list. Check T3 for details; retry this same "
                              "request rather than creating another task.");

    // With structuredContent gone, the text items are tried in order. "not json" does not parse
    // and is passed over, and the second item gives {"a":1}. The number is compared as text
    // because the parsed value keeps it that way.
    t3_.fault({{"at", "tools/call"},
               {"set",
                {{"result.content",
                  {{{"type", "text"}, {"text", "not json"}}, {{"type", "text"}, {"text", R"({"a":1})"}}}}}},
               {"remove", {"result.structuredContent"}},
               {"times", 1}});
    const auto texts = list_projects(session);
    ASSERT_TRUE(texts) << texts.error();
    EXPECT_EQ(texts->find("a")->text, "1");

    // A structuredContent that is present but null is itself the result. It must not be taken for
    // a missing one, which would lead to the text items or to an error.
    t3_.fault({{"at", "tools/call"}, {"set", {{"result.structuredContent", nullptr}}}, {"times", 1}});
    const auto null_result = list_projects(session);
    ASSERT_TRUE(null_result) << null_result.error();
    EXPECT_TRUE(null_result->is(varnel::json::Kind::null));

    // The text of this item would parse as JSON, but its type is image, so it does not count and
    // no result is left.
    t3_.fault({{"at", "tools/call"},
               {"set", {{"result.content", {{{"type", "image"}, {"text", "{}"}}}}}},
               {"remove", {"result.structuredContent"}},
               {"times", 1}});
    const auto none = list_projects(session);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "T3 returned no structured tool result.");
}

TEST_F(McpSession, ChecksTheToolCatalogAcrossItsPages) {
    const ordered_json launch = "t3_thread_launch";
    const ordered_json projects = "t3_project_list";
    // Built as arrays: two strings in braces would make an object.
    const auto page = [](auto... tools) { return ordered_json::array({tools...}); };
    const ordered_json without_workspace = {{"name", "t3_thread_launch"}, {"without", {"workspaceStrategy"}}};
    ordered_json fifty = ordered_json::array();
    ordered_json fifty_cursors = ordered_json::array();
    // Each page holds both tools and a cursor of its own, c0 to c49. That rules out the errors for
    // missing tools and for a repeated cursor, so what remains wrong is that the fiftieth page
    // still points to another one.
    for (int n = 0; n < 50; ++n) {
        fifty.push_back(page(launch, projects));
        fifty_cursors.push_back("c" + std::to_string(n));
    }
    struct Case {
        std::string_view name;
        ordered_json pages;
        ordered_json cursors;
        std::optional<std::string_view> error;
    };
    constexpr std::string_view not_exposed = "T3 does not expose the supported idempotent task-launch tools. "
                                             "Update T3 Code or authorize orchestration access.";
    // Several cases fail for a reason that is easy to miss. With the empty cursor, the launch tool
    // is on the second page, so stopping at "" would report missing tools. With the repeated
    // cursor, both tools have been seen by the second page, yet the catalog is still refused. With
    // the replaced tool, the first page alone would have been good enough, so the check has to
    // read on and let the later entry win.
    const Case cases[] = {
        {"three pages", {page(projects), page(), page(launch)}, nullptr, std::nullopt},
        {"an empty cursor is a cursor", {page(projects), page(launch)}, {""}, std::nullopt},
        {"a later launch tool replaces an earlier one",
         {page(launch, projects), page(without_workspace)},
         nullptr,
         not_exposed},
        {"no workspaceStrategy", {page(without_workspace, projects)}, nullptr, not_exposed},
        {"no project tool", {page(launch)}, nullptr, not_exposed},
        {"a cursor twice",
         {page(projects), page(launch), page(launch)},
         {"same", "same"},
         "T3 returned an invalid tool catalog cursor."},
        {"fifty pages and a cursor", fifty, fifty_cursors, "T3 returned too many tool catalog pages."},
    };
    for (const auto& [name, pages, cursors, error] : cases) {
        SCOPED_TRACE(name);
        // The catalog is set before the session is opened, and each case opens a session of its
        // own, so no tools or cursors carry over from the case before.
        t3_.catalog(pages, cursors);
        auto session = opened();
        const auto checked = session.check_tools();
        EXPECT_EQ(checked.has_value(), !error);
        // Both conditions are needed: there is no text to compare when success is expected, and no
        // error to read when the check wrongly succeeds. The line above has already reported such
        // a mismatch.
        if (error && !checked) {
            EXPECT_EQ(checked.error(), *error);
        }
    }
    // The outer array is spelled out because nlohmann's braces would turn a single page of two
    // strings into an object, with the first string as its key.
    t3_.catalog(ordered_json::array({page(projects, launch)}));
    // The first change makes tools an object instead of an array, and the second makes the cursor
    // a number. Both replace parts of an otherwise good catalog, so the wrong type is the sole
    // cause of the refusal.
    const std::pair<ordered_json, std::string_view> answers[] = {
        {{{"result.tools", {{"name", "t3_thread_launch"}}}}, "T3 returned an invalid tool catalog."},
        {{{"result.nextCursor", 7}}, "T3 returned an invalid tool catalog cursor."},
    };
    for (const auto& [change, text] : answers) {
        t3_.fault({{"at", "tools/list"}, {"set", change}, {"times", 1}});
        auto session = opened();
        const auto checked = session.check_tools();
        ASSERT_FALSE(checked) << change.dump();
        EXPECT_EQ(checked.error(), text);
    }
}

TEST_F(McpSession, ReportsStatusesAndNeverFollowsARedirect) {
    // The redirect points to the same origin, so not even a move within T3's own server is
    // followed. With "drop" there is no HTTP answer at all, hence the text about a launch whose
    // result may be unknown.
    const std::pair<ordered_json, std::string> cases[] = {
        {{{"status", 401}},
         "T3 denied access. Connect with approval-required access and refresh; do not replay an "
         "uncertain handoff after changing authorization."},
        {{{"status", 403}},
         "T3 denied access. Connect with approval-required access and refresh; do not replay an "
         "uncertain handoff after changing authorization."},
        {{{"status", 302}, {"location", t3_.origin() + "/elsewhere"}},
         "T3 redirected the request. Use its direct external MCP URL; credentials are never forwarded "
         "through "
         "redirects."},
        {{{"status", 500}}, "T3 returned HTTP 500. Check T3 Code and retry with the same handoff request."},
        {{{"status", 404}}, "T3 returned HTTP 404. Check T3 Code and retry with the same handoff request."},
        {{{"drop", true}},
         "Could not reach T3 Code. If this was a launch, its result may be unknown; retry only this "
         "same handoff request."},
    };
    for (const auto& [action, text] : cases) {
        ordered_json fault = action;
        fault["at"] = "initialize";
        fault["times"] = 1;
        t3_.fault(fault);
        const auto session = open();
        ASSERT_FALSE(session) << action.dump();
        EXPECT_EQ(session.error(), text);
    }
    // The error text alone would not prove that the redirect was left alone. The double's record
    // does, since a followed redirect would have arrived there.
    EXPECT_TRUE(t3_.requests_to("/elsewhere").empty());

    // No fault is planted this time: the double itself turns the unknown token away, and the text
    // must be the one for status 401.
    token_ = "not-a-token-t3-gave";
    const auto unknown = open();
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), cases[0].second);
}

TEST_F(McpSession, SendsNothingOnceTheDeadlineHasPassed) {
    // The deadline is one millisecond in the past, so it must be checked before the first request
    // is written. The empty record below shows that not even initialize went out.
    const auto session = Mcp::open_until(endpoint_, token_, Mcp::Clock::now() - std::chrono::milliseconds(1));
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "T3 operation timed out before the next request could be sent.");
    EXPECT_TRUE(mcp_requests().empty());
}

TEST_F(McpSession, ClosesTheSessionAtT3WhenDropped) {
    // Copied out of the session because they are compared after it has been destroyed.
    std::string id;
    std::string version;
    {
        auto session = opened();
        id = session.session_id().value();
        version = session.protocol_version();
        // Shows that T3 holds the session while it is in scope, so the empty list further down is
        // the effect of the close.
        EXPECT_EQ(t3_.open_sessions(), std::vector<std::string>{id});
    }
    // The list is kept in a variable because the reference taken next points into it.
    const auto closes = t3_.requests();
    const auto& close = closes.back();
    EXPECT_EQ(close.method, "DELETE");
    EXPECT_EQ(close.body, "");
    EXPECT_EQ(close.header("Authorization"), "Bearer " + token_);
    EXPECT_EQ(close.header("Mcp-Session-Id"), id);
    EXPECT_EQ(close.header("MCP-Protocol-Version"), version);
    EXPECT_TRUE(t3_.open_sessions().empty());

    // A failed opening that got no session id sends no close; a failing close is not reported.
    t3_.fault({{"at", "initialize"}, {"status", 500}, {"times", 1}});
    EXPECT_FALSE(open());
    // This fault has no limit on its uses and hits the close that the next session sends from its
    // destructor. The failure has to be swallowed there, as an exception leaving a destructor
    // would by default end the program.
    t3_.fault({{"at", "delete"}, {"drop", true}});
    { auto session = opened(); }
    const auto after = t3_.requests();
    // The first session's close and the last one's make two. The opening that failed with status
    // 500 adds none, and the dropped close still counts because the double recorded it.
    EXPECT_EQ(std::ranges::count_if(after, [](const T3Request& r) { return r.method == "DELETE"; }), 2);
}

TEST_F(McpSession, RunsTheLaunchGuardBeforeALaunchIsWritten) {
    auto session = opened();
    ASSERT_TRUE(session.check_tools());
    // This guard refuses. Its text must come back unchanged as the error of the call, launch_sent
    // must stay false, and the last request T3 saw must still be tools/list. Together these mean
    // that the caller can be sure no task was started.
    session.set_launch_guard(std::make_shared<const std::function<std::expected<void, std::string>()>>(
        [] { return std::expected<void, std::string>(std::unexpected("The thread changed.")); }));
    const auto refused = session.call("t3_thread_launch", launch_arguments);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The thread changed.");
    EXPECT_FALSE(session.launch_sent());
    EXPECT_EQ(mcp_requests().back().rpc, "tools/list");

    // Other tools do not ask the guard.
    EXPECT_TRUE(list_projects(session));

    int asked = 0;
    // Setting a guard again replaces the refusing one. This one agrees and counts its calls, so
    // that the test can see it is asked once for one launch.
    session.set_launch_guard(std::make_shared<const std::function<std::expected<void, std::string>()>>([&] {
        ++asked;
        return std::expected<void, std::string>();
    }));
    const auto launched = session.call("t3_thread_launch", launch_arguments);
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_TRUE(session.launch_sent());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(launched->find("threadId")->text, "thread-1");
    EXPECT_EQ(launched->find("projectId")->text, "project-1");

    // The same request again starts no second task.
    const auto again = session.call("t3_thread_launch", launch_arguments);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->find("threadId")->text, "thread-1");
    const auto launches = t3_.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0]["clientRequestId"], "varnel-request-1");
    EXPECT_EQ(launches[0]["workspaceStrategy"]["type"], "worktree");
}

TEST_F(McpSession, MarksALaunchSentEvenWhenItsSendingFails) {
    auto session = opened();
    // The connection is dropped after the launch was sent, so T3 may or may not have acted on it.
    // launch_sent has to be true although the call failed: that is what sets this case apart from
    // a refusal by the guard, after which nothing was sent.
    t3_.fault({{"at", "tools/call"}, {"drop", true}, {"times", 1}});
    const auto lost = session.call("t3_thread_launch", launch_arguments);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(),
              "Could not reach T3 Code. If this was a launch, its result may be unknown; retry only "
              "this same handoff request.");
    EXPECT_TRUE(session.launch_sent());
}

TEST_F(McpSession, ReadsAStreamedAnswerUpToTheEventForItsId) {
    auto session = opened();
    // Below, {id} becomes the id of the call being answered and {prev} a different one. The first
    // event, with n = 1, must be skipped, as must the keep-alive comment. The third event matches
    // and gives n = 2, although its lines end in CRLF and not in LF like the others.
    const std::string result = R"({"structuredContent":{"n":2}})";
    // The stream stays open after the answer: the call must end at that event, not at the time limit.
    answer_call(
        "text/event-stream",
        {"event: message\ndata: "
         "{\"jsonrpc\":\"2.0\",\"id\":{prev},\"result\":{\"structuredContent\":{\"n\":1}}}\n\n",
         ": keep-alive\n\n",
         "event: message\r\ndata: {\"jsonrpc\":\"2.0\",\"id\":{id},\"result\":" + result + "}\r\n\r\n"},
        false, true);
    const auto answer = session.call("t3_project_list", ordered_json::object());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->find("n")->text, "2");
}

TEST_F(McpSession, RefusesBrokenStreamedAnswers) {
    auto session = opened();
    // A complete, well-formed event for a different id, which must be read past and not taken as
    // the answer.
    const std::string other = "data: {\"jsonrpc\":\"2.0\",\"id\":{prev},\"result\":{}}\n\n";
    struct Case {
        std::string_view name;
        ordered_json pieces;
        bool cut;
        std::string_view text;
    };
    // The limit is 2 MiB, or 2,097,152 bytes. The repeated 8-byte line comes to 262,145 × 8 =
    // 2,097,160 bytes, and the single line to one byte over, so the size must be checked while a
    // line is still incomplete. Base64 is used where the bytes are not UTF-8, since a JSON string
    // cannot carry them. In the last case the id is in quotes, and a string does not match the
    // number that was sent.
    const Case cases[] = {
        {"cut short",
         {"data: {\"jsonrpc\":\"2.0\",\"id\":{id},"},
         true,
         "T3's MCP response was interrupted. Keep the same handoff request."},
        {"a line that is not UTF-8",
         {{{"base64", "ZGF0YTog/3sKCg=="}}},
         false,
         "T3's MCP response was interrupted. Keep the same handoff request."},
        {"over 2 MiB",
         {{{"repeat", "data: x\n"}, {"count", 262145}}},
         false,
         "T3's MCP response was too large."},
        {"over 2 MiB in one line",
         {{{"repeat", "x"}, {"count", 2097153}}},
         false,
         "T3's MCP response was too large."},
        {"ended without the id",
         {other, "data: {\"jsonrpc\":\"2.0\",\"id\":\"{id}\",\"result\":{}}"},
         false,
         "T3 returned no matching MCP response. Keep the same handoff request."},
    };
    for (const auto& [name, pieces, cut, text] : cases) {
        SCOPED_TRACE(name);
        // The content type has a charset parameter here, and the answer must still be read as an
        // event stream. The session is shared by all cases, so a broken stream must not spoil the
        // call after it.
        answer_call("text/event-stream; charset=utf-8", pieces, cut);
        const auto answer = list_projects(session);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), text);
    }
}

TEST_F(McpSession, ReadsWholeAnswersAsJsonOrAsEventsAndRefusesBrokenOnes) {
    auto session = opened();
    // The body is an event although the content type says JSON, so the reader has to fall back
    // from one form to the other. There is no blank line after the data line either: the end of
    // the body completes the event.
    answer_call("application/json",
                {"data: {\"jsonrpc\":\"2.0\",\"id\":{id},\"result\":{\"structuredContent\":5}}\n"});
    const auto as_events = list_projects(session);
    ASSERT_TRUE(as_events) << as_events.error();
    EXPECT_EQ(as_events->text, "5");

    struct Case {
        std::string_view name;
        ordered_json pieces;
        bool cut;
        std::string_view text;
    };
    // The same kinds of failure as for streams, but with the texts for whole answers. The spaces
    // come to one byte over 2 MiB, and the size error must win over the complaint that the body
    // holds no JSON.
    const Case cases[] = {
        {"an id written as a string",
         {R"({"jsonrpc":"2.0","id":"{id}","result":{}})"},
         false,
         "T3 returned no matching MCP response. A launch result may be unknown; keep the same request."},
        {"cut short",
         {R"({"jsonrpc":"2.0",)"},
         true,
         "T3's response was interrupted. A launch may have succeeded; keep the same handoff request."},
        {"over 2 MiB", {{{"repeat", " "}, {"count", 2097153}}}, false, "T3's response was too large."},
        {"not UTF-8", {{{"base64", "/w=="}}}, false, "T3 returned invalid text."},
    };
    for (const auto& [name, pieces, cut, text] : cases) {
        SCOPED_TRACE(name);
        answer_call("application/json", pieces, cut);
        const auto answer = list_projects(session);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), text);
    }
}

// T3 over TLS with a certificate from an authority this computer does not trust: nothing reaches it, and
// there is no setting that would let it.
TEST(McpTls, NeverTalksToAServerWhoseCertificateIsNotTrusted) {
    // Objects are destroyed in reverse order, so the folder with the certificate and key files
    // outlives the server that was given their paths.
    varnel_test::TempDir folder;
    varnel_test::TestCa authority;
    // Signed by an authority made for this test. The client is not told about it, and the call
    // that opens the session has no argument through which it could be.
    const auto issued = authority.issue("localhost");
    const auto write = [&](const std::string& name, const std::string& text) {
        // The temporary stream is closed at the end of this statement, so the text is fully
        // written before the path is returned.
        std::ofstream(folder.path() / name) << text;
        return folder.path() / name;
    };
    FakeT3 t3(FakeT3::Tls{write("t3.pem", issued.certificate), write("t3.key", issued.key)});
    // Checked on its own, so that a refused URL cannot be mistaken for the refused connection that
    // this test is about.
    const auto endpoint = endpoint_url(t3.endpoint());
    ASSERT_TRUE(endpoint) << endpoint.error();
    const auto session =
        Mcp::open_until(*endpoint, t3.issue_token(), Mcp::Clock::now() + std::chrono::seconds(60));
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(),
              "Could not reach T3 Code. If this was a launch, its result may be unknown; retry only "
              "this same handoff request.");
    // The error text is the same as for a dropped connection, so it does not show how far the
    // client got. The empty record does: no request, and so no token, reached the server.
    EXPECT_TRUE(t3.requests().empty());
}

} // namespace
