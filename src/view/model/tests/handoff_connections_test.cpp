// The T3 connection manager's rules without a window or a server: which addresses may be offered, the search
// of the selects, the initial target, the form's checks, how answers read, and how the target and project
// selects follow the list and the user's picks.

#include "common/text.hpp"
#include "view/model/handoff/connections/connection_answer.hpp"
#include "view/model/handoff/connections/initial_target.hpp"
#include "view/model/handoff/connections/safe_endpoint.hpp"
#include "view/model/handoff/panel.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace varnel_desktop;
using namespace varnel_desktop::view::model::handoff;
using connections::ConnectionAction;

TEST(T3SafeEndpoint, TakesHttpsAnywhereAndHttpOnlyOnTheLoopbackHostAsWritten) {
    const std::pair<std::string, bool> cases[] = {
        {"https://t3.example.com/mcp", true},
        {"https://t3.example.com", true},
        {"HTTPS://t3.example.com:8443/any/path", true},
        {"http://localhost:4100/mcp", true},
        {"http://127.0.0.1/mcp", true},
        {"http://[::1]:9/x", true},
        {"http://LOCALHOST:4100/mcp", false},
        {"http://127.0.0.2/mcp", false},
        {"http://t3.example.com/mcp", false},
        {"http://localhost.example.com/mcp", false},
        {"https://me@t3.example.com/mcp", false},
        {"https://me:secret@t3.example.com/mcp", false},
        {"https://t3.example.com/mcp?", false},
        {"https://t3.example.com/mcp?a=1", false},
        {"https://t3.example.com/mcp#", false},
        {"https://t3.example.com/mcp#top", false},
        {"ftp://localhost/mcp", false},
        {"t3.example.com/mcp", false},
        {"//t3.example.com/mcp", false},
        {"https:/mcp", false},
        {"https://", false},
        {"", false},
    };
    for (const auto& [text, safe] : cases) {
        EXPECT_EQ(connections::safe_endpoint(text), safe) << text;
    }
}

TEST(HandoffChoice, SearchesTheLowerCasedLabelNeverTheId) {
    struct Case {
        std::string label;
        std::string search;
        bool found;
    };
    const Case cases[] = {
        {"site · /home/me/site", "SITE", true},
        {"Site · /home/me/site", "", true},
        {"Site · /home/me/site", " · /home/me", true},
        {"Site · /home/me/site", "· /srv", false},
        {"Site · /home/me/site", "p-7", false}, // the id
        // Letters whose lower case is shorter or longer than they are.
        {"\u212A\u212Aelvin", "kk", true},    // KELVIN SIGN -> k
        {"\u2126 meter", "\u03C9 m", true},   // OHM SIGN -> omega
        {"Stra\u1E9Ee", "stra\u00DFe", true}, // CAPITAL SHARP S -> ß
        {"\u0130stanbul", "i\u0307s", true},  // I WITH DOT ABOVE -> i + combining dot
        {"\u0130stanbul", "istanbul", false},
        {"x\u0130y", "\u0130Y", true},
        {"\u00C9COLE", "\u00E9cole", true},
        {"ecole", "\u00C9cole", false},
    };
    for (const auto& c : cases) {
        const Choice choice{.id = "p-7", .label = label_of(c.label)};
        EXPECT_EQ(choice.matches(c.search), c.found) << c.label << " / " << c.search;
    }
}

std::vector<connections::Connection> listed(std::initializer_list<std::string> ids) {
    std::vector<connections::Connection> out;
    for (const auto& id : ids) {
        out.push_back({.id = id, .name = "n-" + id, .endpoint = "https://" + id + "/mcp"});
    }
    return out;
}

TEST(T3InitialTarget, FollowsTheSavedLaunchThenTheRememberedThenTheProjectThenTheOnlyConnection) {
    struct Case {
        connections::TargetHints hints;
        std::vector<connections::Connection> connections;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {{.fixed = true, .recent_target = "a", .project_connection = "gone"}, listed({"a"}), "gone"},
        {{.fixed = true, .recent_target = "a"}, listed({"a"}), std::nullopt},
        {{.recent_target = "copy-markdown", .project_connection = "a"}, listed({"a"}), "copy-markdown"},
        {{.recent_target = "b", .project_connection = "a"}, listed({"a", "b"}), "b"},
        {{.recent_target = "gone", .project_connection = "a"}, listed({"a", "b"}), "a"},
        {{.project_connection = "gone"}, listed({"a"}), "a"},
        {{}, listed({"a"}), "a"},
        {{}, listed({"a", "b"}), std::nullopt},
        {{.recent_target = "gone"}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(connections::initial_target(c.hints, c.connections), c.target)
            << c.hints.recent_target.value_or("-") << " " << c.hints.project_connection.value_or("-");
    }
}

api::Outcome<api::Response> answered(int status, std::string body) {
    return api::Response{.status = status, .body = std::move(body)};
}

TEST(T3ChangeAnswer, ReadsTheConnectionTheSentenceOrTheStatusAndIgnoresARemovalsBody) {
    const auto renamed = connections::change_answer(
        ConnectionAction::Rename,
        answered(200,
                 R"({"id":"c","name":"N","endpoint":"https://e/mcp","connected":true,"detail":"ok","x":1})"));
    ASSERT_TRUE(renamed && *renamed);
    EXPECT_EQ((*renamed)->name, "N");
    EXPECT_TRUE((*renamed)->connected);
    EXPECT_FALSE(connections::change_answer(ConnectionAction::Pair, answered(200, R"({"id":"c"})")));
    EXPECT_EQ(connections::change_answer(ConnectionAction::Add, answered(502, "<html>proxy</html>")).error(),
              "Varnel returned HTTP 502 Bad Gateway");
    EXPECT_EQ(
        connections::change_answer(ConnectionAction::Remove, answered(409, R"({"error":"Busy."})")).error(),
        "Busy.");
    const auto removed = connections::change_answer(ConnectionAction::Remove, answered(204, ""));
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
}

TEST(T3ConnectionChange, EncodesTheIdAsOneSegmentAndSendsNoBodyToRemove) {
    const auto pair = connections::connection_change(ConnectionAction::Pair, "a/b", R"({"code":"1"})");
    EXPECT_EQ(pair.method, "POST");
    EXPECT_EQ(pair.path, "/handoff/t3/connections/a%2Fb/pair");
    const auto rename = connections::connection_change(ConnectionAction::Rename, "../x", "{}");
    EXPECT_EQ(rename.method, "PATCH");
    EXPECT_EQ(rename.path, "/handoff/t3/connections/%2E%2E%2Fx");
    const auto add = connections::connection_change(ConnectionAction::Add, "ignored", "{}");
    EXPECT_EQ(add.path, "/handoff/t3/connections");
    const auto remove = connections::connection_change(ConnectionAction::Remove, "c", "{}");
    EXPECT_EQ(remove.method, "DELETE");
    EXPECT_FALSE(remove.body);
}

Draft two_target_draft() {
    return Draft{
        .available = true,
        .request_id = "req-1",
        .title = "T",
        .prompt = "B",
        .projects = {{.id = "pa", .name = "App", .workspace_root = "/w/app", .connection_id = "a"},
                     {.id = "pb", .name = "Blog", .workspace_root = "/w/blog", .connection_id = "b"},
                     {.id = "pb2", .name = "Blog 2", .workspace_root = "/w/blog2", .connection_id = "b"},
                     {.id = "loose", .name = "Loose", .workspace_root = "/l"}},
        .selected_project_id = "pa",
        .suggested_project_ids = {{"b", "pb2"}}};
}

// A panel with a loaded draft and the connections `a` and `b` listed, redrawn once.
struct ManagedPanel : ::testing::Test {
    Panel panel{"c1", "http://127.0.0.1:8787"};

    void SetUp() override {
        ASSERT_TRUE(panel.start_load());
        panel.finish_load(two_target_draft());
        list(listed({"a", "b"}), std::nullopt);
    }

    void list(std::vector<connections::Connection> connections, std::optional<std::string> recent) {
        ASSERT_TRUE(panel.start_load_connections());
        panel.finish_load_connections(connections::Listing{
            .connections = std::move(connections), .targets = {.recent_target_id = std::move(recent)}});
        redraw();
    }

    std::optional<std::string> redraw() {
        auto remember = panel.sync_connections();
        panel.sync();
        return remember;
    }

    std::vector<std::string> ids(const Select& select) const {
        std::vector<std::string> out;
        for (const auto& item : select.items()) {
            out.push_back(item.id);
        }
        return out;
    }

    void fill(std::string name, std::string endpoint, std::string code) {
        panel.connections().name_input = std::move(name);
        panel.connections().endpoint_input = std::move(endpoint);
        panel.connections().code_input = std::move(code);
    }
};

TEST_F(ManagedPanel, StartsOnTheSelectedProjectsConnectionAndOffersOnlyItsProjects) {
    const auto& m = panel.connections();
    EXPECT_EQ(m.selected_target, "a");
    EXPECT_EQ(m.target_select.selected(), "a");
    EXPECT_EQ(ids(m.target_select), (std::vector<std::string>{"a", "b", "copy-markdown"}));
    EXPECT_EQ(*m.target_select.items()[0].label, "n-a · T3 Code · https://a/mcp");
    EXPECT_EQ(*m.target_select.items()[2].label, "Copy Markdown · Clipboard export");
    EXPECT_EQ(ids(panel.project_select()), std::vector<std::string>{"pa"});
    EXPECT_EQ(*panel.project_select().items()[0].label, "App · /w/app");
    EXPECT_EQ(panel.selected_project(), "pa");
}

TEST_F(ManagedPanel, APickOfAnotherTargetEmptiesTheProjectsAppliesItsSuggestionAndIsRemembered) {
    panel.manage_connections(true);
    panel.connections().target_select.select("b");
    EXPECT_EQ(redraw(), "b");
    EXPECT_FALSE(panel.connections().form_open) << "a new pick closes the form";
    EXPECT_EQ(panel.connections().name_input, "n-b");
    EXPECT_EQ(ids(panel.project_select()), (std::vector<std::string>{"pb", "pb2"}));
    EXPECT_EQ(panel.selected_project(), "pb2") << "the draft's project belongs to another target";
    panel.select_project("pb");
    ASSERT_TRUE(panel.start_load());
    panel.finish_load(two_target_draft());
    (void)redraw();
    EXPECT_EQ(panel.selected_project(), "pb") << "a reload keeps the user's pick";
    panel.connections().target_select.select("copy-markdown");
    (void)redraw();
    EXPECT_TRUE(panel.project_select().items().empty());
    EXPECT_FALSE(panel.selected_project());
}

TEST_F(ManagedPanel, ARememberedClipboardExportWinsOverListedConnections) {
    Panel fresh{"c1", "http://127.0.0.1:8787"};
    ASSERT_TRUE(fresh.start_load());
    fresh.finish_load(two_target_draft());
    ASSERT_TRUE(fresh.start_load_connections());
    fresh.finish_load_connections(connections::Listing{.connections = listed({"a", "b"}),
                                                       .targets = {.recent_target_id = "copy-markdown"}});
    EXPECT_FALSE(fresh.sync_connections());
    EXPECT_EQ(fresh.connections().selected_target, "copy-markdown");
}

TEST_F(ManagedPanel, EachFormCheckShowsItsTextSendsNothingAndEmptiesTheCode) {
    struct Case {
        ConnectionAction action;
        std::string name;
        std::string endpoint;
        std::string code;
        std::optional<std::string_view> text;
    };
    const std::string eighty(80, 'x');
    std::string eighty_e_acute;
    for (int i = 0; i < 80; ++i) {
        eighty_e_acute += "\u00E9";
    }
    const Case refused[] = {
        {ConnectionAction::Add, "   ", "https://e/mcp", "c", connections::name_text},
        {ConnectionAction::Add, eighty + "x", "https://e/mcp", "", connections::name_text},
        {ConnectionAction::Add, "Work", "http://e/mcp", "", connections::endpoint_text},
        {ConnectionAction::Add, "Work", " https://me@e/mcp ", "", connections::endpoint_text},
        {ConnectionAction::Rename, "", "", "code", connections::name_text},
        {ConnectionAction::Pair, "Work", "", "  ", connections::code_text},
        {ConnectionAction::Remove, "Work", "", "", std::nullopt}, // not confirmed
    };
    for (const auto& c : refused) {
        panel.connections().error.reset();
        fill(c.name, c.endpoint, c.code);
        EXPECT_FALSE(panel.start_change(c.action)) << c.name;
        EXPECT_EQ(panel.connections().error, c.text ? std::optional<std::string>(*c.text) : std::nullopt)
            << c.name;
        EXPECT_TRUE(panel.connections().code_input.empty());
        EXPECT_FALSE(panel.connections().busy);
    }
    for (const std::string& name : {eighty, eighty_e_acute, " " + eighty + " "}) {
        fill(name, "  http://[::1]:4100/mcp ", "");
        const auto add = panel.start_change(ConnectionAction::Add);
        ASSERT_TRUE(add) << name;
        EXPECT_EQ(*add->body, R"({"endpoint":"http://[::1]:4100/mcp","name":")" +
                                  std::string(varnel::text::trim(name)) + "\"}");
        EXPECT_FALSE(panel.start_change(ConnectionAction::Add)) << "one change at a time";
        (void)panel.finish_change(ConnectionAction::Add, std::unexpected(std::string("refused")));
    }
}

TEST_F(ManagedPanel, ARenameMovesTheConnectionToTheEndUntilTheReload) {
    fill("Renamed", "", "123");
    const auto change = panel.start_change(ConnectionAction::Rename);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->path, "/handoff/t3/connections/a");
    EXPECT_EQ(*change->body, R"({"name":"Renamed"})");
    EXPECT_TRUE(panel.connections().code_input.empty()) << "a rename loses the code";
    EXPECT_FALSE(panel.start_load_connections()) << "no list load while a change runs";
    EXPECT_FALSE(panel.start_load()) << "no draft load while a change runs";
    const auto follow_up = panel.finish_change(
        ConnectionAction::Rename,
        connections::Connection{.id = "a", .name = "Renamed", .endpoint = "https://a/mcp"});
    EXPECT_TRUE(follow_up.reload);
    EXPECT_EQ(follow_up.remember, "a");
    (void)redraw();
    EXPECT_EQ(ids(panel.connections().target_select), (std::vector<std::string>{"b", "a", "copy-markdown"}));
    EXPECT_EQ(*panel.connections().target_select.items()[1].label, "Renamed · T3 Code · https://a/mcp");
    EXPECT_EQ(panel.selected_project(), "pa") << "a rename keeps the projects";
}

TEST_F(ManagedPanel, ARefusedRemovalMustBeConfirmedAgainAndASuccessfulOneClearsTheTarget) {
    panel.manage_connections(false);
    EXPECT_EQ(panel.connections().name_input, "n-a");
    panel.ask_remove();
    ASSERT_TRUE(panel.start_change(ConnectionAction::Remove));
    (void)panel.finish_change(ConnectionAction::Remove,
                              std::unexpected(std::string("Removing this connection was interrupted.")));
    EXPECT_EQ(panel.connections().error, "Removing this connection was interrupted.");
    EXPECT_EQ(panel.connections().selected_target, "a");
    EXPECT_FALSE(panel.start_change(ConnectionAction::Remove)) << "the confirmation is needed again";
    panel.ask_remove();
    const auto change = panel.start_change(ConnectionAction::Remove);
    ASSERT_TRUE(change);
    EXPECT_FALSE(change->body);
    const auto follow_up =
        panel.finish_change(ConnectionAction::Remove, std::optional<connections::Connection>{});
    EXPECT_TRUE(follow_up.reload);
    EXPECT_FALSE(follow_up.remember);
    EXPECT_FALSE(panel.connections().selected_target);
    (void)redraw();
    EXPECT_EQ(ids(panel.project_select()), std::vector<std::string>{"loose"})
        << "no target: projects without one";
    EXPECT_FALSE(panel.selected_project()) << "the draft's project belongs to a connection";
}

TEST_F(ManagedPanel, ASavedLaunchWhoseConnectionIsGoneShowsItUnavailableAndSelectsIt) {
    Draft draft = two_target_draft();
    draft.projects[1].connection_name = "Old box";
    draft.attempt = records::HandoffAttempt{.project_id = "pb", .title = "T", .prompt = "B"};
    ASSERT_TRUE(panel.start_load());
    panel.finish_load(std::move(draft));
    list(listed({"a"}), "a");
    const auto& m = panel.connections();
    EXPECT_EQ(ids(m.target_select), (std::vector<std::string>{"a", "b", "copy-markdown"}));
    EXPECT_EQ(*m.target_select.items()[1].label, "Old box · T3 Code · Unavailable");
    EXPECT_EQ(m.selected_target, "b");
    EXPECT_EQ(m.target_select.selected(), "b");
    EXPECT_EQ(panel.selected_project(), "pb");
    panel.connections().target_select.select("a");
    EXPECT_FALSE(redraw()) << "a saved launch fixes the target";
    EXPECT_EQ(panel.connections().selected_target, "b");
}

TEST_F(ManagedPanel, AFailedListLoadKeepsTheListAndShowsItsText) {
    ASSERT_TRUE(panel.start_load_connections());
    EXPECT_FALSE(panel.start_change(ConnectionAction::Add)) << "no change while the list loads";
    panel.finish_load_connections(connections::listing_answer(answered(503, ""), [] {
        ADD_FAILURE() << "the targets are not asked for after a failed list";
        return answered(200, "{}");
    }));
    EXPECT_EQ(panel.connections().error, "Varnel returned HTTP 503 Service Unavailable");
    EXPECT_EQ(panel.connections().connections.size(), 2U);
}

} // namespace
