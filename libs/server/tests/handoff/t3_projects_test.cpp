// Discovering a T3 server's projects through the T3 client against the T3 Code double: callers that come
// while a discovery runs share it, a result is never handed out twice, the pages are read within their
// rules, and a discovery past its deadline or under a changed authorization says so.

#include "t3_client_fixture.hpp"
#include "tests/support/eventually.hpp"

#include <nlohmann/json.hpp>

namespace {

using namespace varnel_server::handoff;
using nlohmann::ordered_json;
using varnel_test::eventually;
using varnel_test::T3ClientTest;

// Starts discoveries on the fixture's runtime thread and judges them by their result and by how
// many listing calls the double recorded. To have callers overlap, a test pauses the first
// listing, waits until it has arrived, starts the next caller and then releases the double. The
// paging tests change the double's list or spoil one answer, and the last two let a deadline pass
// or the stored token change while a listing is held. The budget here is the ordinary one, long
// enough not to run out in tests that are not about time.
constexpr auto budget = std::chrono::seconds(12);

// A project as the double serves it; project() below builds what the client should make of it,
// with the title as its name.
ordered_json listed(const std::string& id, const std::string& title = "Varnel") {
    return {{"id", id}, {"title", title}, {"workspaceRoot", "/home/user/" + id}};
}

Project project(const std::string& id, const std::string& name = "Varnel") {
    return {.id = id, .name = name, .workspace_root = "/home/user/" + id};
}

class T3Projects : public T3ClientTest {
protected:
    // Waits for the result, so a test that needs two callers at once uses start() instead.
    Outcome<std::vector<Project>> discover(t3_client::Duration within = budget) {
        return run(client_.projects_with_budget(within));
    }
    // Counts pages, not discoveries: one discovery over three pages adds three.
    std::size_t listings() const { return t3_.calls_of("t3_project_list").size(); }

    std::string token_ = paired();
};

TEST_F(T3Projects, CallersThatComeWhileADiscoveryRunsShareItsOneListing) {
    t3_.fault({{"at", "t3_project_list"}, {"pause", true}, {"times", 1}});
    auto first = start(client_.projects_with_budget(budget));
    // Makes sure the first discovery is under way; otherwise the second call might not find one to
    // join.
    ASSERT_TRUE(eventually([&] { return listings() == 1; }));
    auto second = start(client_.projects_with_budget(budget));
    settle(); // the second caller has joined and waits
    t3_.release();

    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a) << a.error();
    const Project listed_by_default{
        .id = "project-1", .name = "Varnel", .workspace_root = "/home/user/varnel"};
    EXPECT_EQ(*a, std::vector<Project>{listed_by_default});
    EXPECT_EQ(b, a);
    EXPECT_EQ(listings(), 1U);
    // The session is opened before a tool is called.
    EXPECT_EQ(t3_.requests_to("/mcp").front().rpc, "initialize");

    // A published result is never served again.
    const auto third = discover();
    ASSERT_TRUE(third) << third.error();
    // The third call came after the result had been handed out, so it had to list again.
    EXPECT_EQ(listings(), 2U);
}

TEST_F(T3Projects, ACallerThatStopsWaitingLeavesTheDiscoveryToTheNextCaller) {
    t3_.fault({{"at", "t3_project_list"}, {"pause", true}, {"times", 1}});
    boost::asio::cancellation_signal stop;
    auto impatient = start_cancellable(client_.projects_with_budget(budget), stop);
    ASSERT_TRUE(eventually([&] { return listings() == 1; }));
    // Ends the caller's wait; the discovery itself stays held at the double.
    cancel(stop);
    EXPECT_THROW(impatient.get(), boost::system::system_error);

    auto next = start(client_.projects_with_budget(budget));
    settle();
    t3_.release();
    const auto found = next.get();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->size(), 1U);
    EXPECT_EQ(listings(), 1U) << "the next caller joined the worker that went on";
}

TEST_F(T3Projects, ReadsEveryPageKeepingTheFirstOfARepeatedId) {
    ordered_json projects = ordered_json::array();
    // The ids repeat after 120 entries: p0 comes at 0, 120 and 240 with a different title each
    // time, so the title shows which one was kept.
    for (int i = 0; i < 250; ++i) {
        projects.push_back(listed("p" + std::to_string(i % 120), "title " + std::to_string(i)));
    }
    t3_.projects(projects);
    const auto found = discover();
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 120U);
    EXPECT_EQ(found->front(), project("p0", "title 0"));
    // p119 comes at 119 and again at 239; the earlier title wins, and the order is that of first
    // appearance.
    EXPECT_EQ(found->back(), project("p119", "title 119"));
    EXPECT_FALSE(found->front().connection_id);

    const auto pages = t3_.calls_of("t3_project_list");
    // 250 entries at 100 a page take three calls, with the cursors 0, 100 and 200.
    ASSERT_EQ(pages.size(), 3U);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(ordered_json::parse(pages[i].body)["params"]["arguments"].dump(),
                  ordered_json({{"cursor", i * 100}, {"limit", 100}}).dump());
    }
}

// One spoiled answer and the text the discovery must fail with.
struct BadPage {
    std::string name;
    ordered_json change; // of the first page's answer
    std::string message;
};

class T3ProjectPages : public T3Projects, public ::testing::WithParamInterface<BadPage> {};

TEST_P(T3ProjectPages, FailTheDiscoveryWithTheirOwnText) {
    // Copied because the parameter is const; the place and the limit of one use are the same for
    // all the rows, so they are added here.
    ordered_json fault = GetParam().change;
    fault["at"] = "tools/call";
    fault["times"] = 1;
    t3_.fault(fault);
    const auto found = discover();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), GetParam().message);
}

const std::string bad_cursor = "T3 returned an invalid project page cursor.";

// The first page is asked for with cursor 0, so a next cursor of 0 would fetch the same page again
// without end. A missing cursor, text, a negative number and a fraction get the same message. A
// title of one space counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Answers, T3ProjectPages,
    ::testing::Values(
        BadPage{"CursorNotAhead", {{"set", {{"result.structuredContent.nextCursor", 0}}}}, bad_cursor},
        BadPage{"CursorMissing", {{"remove", {"result.structuredContent.nextCursor"}}}, bad_cursor},
        BadPage{"CursorText", {{"set", {{"result.structuredContent.nextCursor", "100"}}}}, bad_cursor},
        BadPage{"CursorNegative", {{"set", {{"result.structuredContent.nextCursor", -1}}}}, bad_cursor},
        BadPage{"CursorFraction", {{"set", {{"result.structuredContent.nextCursor", 1.5}}}}, bad_cursor},
        BadPage{"ListNotArray",
                {{"set", {{"result.structuredContent.projects", ordered_json::object()}}}},
                "T3 returned an invalid project list."},
        BadPage{"BlankTitle",
                {{"set", {{"result.structuredContent.projects", {listed("p1", " ")}}}}},
                "T3's response is missing title."},
        BadPage{
            "NoId",
            {{"set", {{"result.structuredContent.projects", {{{"title", "x"}, {"workspaceRoot", "/"}}}}}}},
            "T3's response is missing id."}),
    [](const auto& info) { return info.param.name; });

TEST_F(T3Projects, AHundredPagesAreReadAndNoMore) {
    // Gives the double a list of this length and returns the outcome as text, so that a success
    // and a failure can be compared in the same way.
    const auto listing = [&](int count) {
        ordered_json projects = ordered_json::array();
        for (int i = 0; i < count; ++i) {
            projects.push_back(listed("p" + std::to_string(i)));
        }
        t3_.projects(projects, 1); // one project a page
        const auto found = discover();
        return found ? std::to_string(found->size()) + " projects" : found.error();
    };
    EXPECT_EQ(listing(100), "100 projects") << "the hundredth page may end the list";
    EXPECT_EQ(listing(101), "T3 returned too many project pages.");
    // Both runs made 100 calls: the second saw that its hundredth page named a further one and
    // gave up without asking for it.
    EXPECT_EQ(listings(), 200U);
}

TEST_F(T3Projects, ADiscoveryPastItsDeadlineSaysItTimedOutAndALaterCallStartsAgain) {
    t3_.fault({{"at", "t3_project_list"}, {"pause", true}, {"times", 1}});
    // The listing is still held when the second is over, so it is the deadline that ends this
    // call.
    const auto late = discover(std::chrono::seconds(1));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(),
              "T3 project discovery timed out. Check that this server is reachable, then refresh.");
    // Lets the held request finish, so that the worker blocked on it can end.
    t3_.release();

    const auto again = discover();
    ASSERT_TRUE(again) << again.error();
    // The held listing and a new one: the late discovery's result was not given to the later
    // caller.
    EXPECT_EQ(listings(), 2U);
}

TEST_F(T3Projects, APairingThatCompletesMeanwhileFailsTheDiscovery) {
    t3_.fault({{"at", "t3_project_list"}, {"pause", true}, {"times", 1}});
    auto running = start(client_.projects_with_budget(budget));
    ASSERT_TRUE(eventually([&] { return listings() == 1; }));
    // Stores a new token directly while the listing is held, so the discovery began under one
    // authorization and ends under another.
    paired();
    t3_.release();
    const auto found = running.get();
    // The listing itself was answered, but its projects belong to the earlier authorization and
    // are not handed out.
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "T3 authorization changed during project discovery. Refresh to try again.");
}

} // namespace
