// The T3 connection manager driven against the real `varnel-desktop --server` and two T3 Code doubles: the
// manager adds both, renames one, pairs it with a code its double minted, and removes it, each through the
// server's routes, and the target and project selects follow every step. The server keeps T3 credentials in
// the Secret Service, so this runs inside tests/support/private_keyring.sh.

#include "api/handoff_calls.hpp"
#include "api/t3_connection_calls.hpp"
#include "libs/server/tests/server_fixture.hpp"
#include "tests/support/fake_t3.hpp"
#include "tests/support/private_keyring.hpp"
#include "tests/support/scoped_env.hpp"
#include "view/model/handoff/connections/connection_answer.hpp"
#include "view/model/handoff/panel.hpp"

#include <algorithm>

namespace {

namespace api = varnel_desktop::api;
using namespace varnel_desktop::view::model::handoff;
using connections::ConnectionAction;
using nlohmann::json;
using varnel_test::FakeT3;

// The members are constructed before SetUp runs, so VARNEL_TOKEN is set and both doubles exist by
// the time the server starts. The panel is optional because its URL needs the port, which is read
// only after start_server.
class HandoffConnectionsLive : public server_test::ServerTest {
protected:
    void SetUp() override {
        // The skip returns from SetUp with no server and no panel, but gtest still calls TearDown,
        // which therefore checks for both.
        if (!varnel_test::inside_private_keyring()) {
            GTEST_SKIP() << varnel_test::outside_private_keyring;
        }
        server_test::ServerProcess::Env env;
        varnel_test::add_keyring_env(env);
        start_server(env);
        // An answer without a conversationId gives an empty string, so the assertion below stops
        // the test before a panel is built on no thread.
        const std::string thread = message("Fix the login bug").value("conversationId", "");
        ASSERT_FALSE(thread.empty());
        panel_.emplace(thread, "http://127.0.0.1:" + std::to_string(port_));
    }

    // Every connection left goes with its credential: the keyring is shared by every test of the program.
    void TearDown() override {
        if (!server_ || !panel_) {
            return;
        }
        // The ids come from the panel's last list, which can name a connection the server has
        // already dropped, as the refused rename below leaves it. The status is ignored for that
        // reason.
        for (const auto& connection : panel_->connections().connections) {
            (void)request("DELETE", "/handoff/t3/connections/" + connection.id);
        }
    }

    // A draft load and the list load that follows it, then a redraw, as the drawer runs them.
    void reload() {
        // A failed ASSERT in this helper leaves only the helper; the calling test goes on with
        // whatever state the panel has.
        ASSERT_TRUE(panel_->start_load());
        panel_->finish_load(draft_answer(api::load_handoff(panel_->server_url(), panel_->path())));
        ASSERT_TRUE(panel_->start_load_connections());
        const std::string& base = panel_->server_url();
        // The targets are passed as a call and not as a value, so listing_answer decides whether
        // that second request goes out.
        panel_->finish_load_connections(connections::listing_answer(
            api::list_t3_connections(base), [&] { return api::list_handoff_targets(base); }));
        redraw();
    }

    // sync_connections can hand back a target for the server to remember. That is settled first,
    // so panel_->sync() runs on a panel with no remember outstanding.
    void redraw() {
        if (auto remember = panel_->sync_connections()) {
            settle_remember(std::move(*remember));
        }
        panel_->sync();
    }

    // finish_remember can answer with a further target to store, so requests repeat until it
    // returns none.
    void settle_remember(std::string target) {
        std::optional<std::string> next = std::move(target);
        while (next) {
            next = panel_->finish_remember(
                remember_answer(api::remember_handoff_target(panel_->server_url(), *next)));
        }
    }

    // One change sent and applied; false when the form refused it before anything went out.
    bool change(ConnectionAction action) {
        // start_change checks the form and builds the method, path and body. When it returns
        // nothing no request is made, and the reason is left in connections().error.
        auto sending = panel_->start_change(action);
        if (!sending) {
            return false;
        }
        const auto answer =
            api::change_t3_connection(panel_->server_url(), sending->method, sending->path, sending->body);
        auto follow_up = panel_->finish_change(action, connections::change_answer(action, answer));
        // The target is stored before the reload, so the target list that the reload fetches is
        // read after the server has been told of the choice.
        if (follow_up.remember) {
            settle_remember(std::move(*follow_up.remember));
        }
        if (follow_up.reload) {
            reload();
        }
        // True means that the request was sent and its answer applied, not that the server
        // accepted it. Callers check connections().error for a refusal.
        return true;
    }

    // The form is opened before its fields are filled because manage_connections can write them
    // itself: called with false, it puts the chosen connection's name into name_input.
    void add(std::string name, const FakeT3& t3) {
        panel_->manage_connections(true);
        panel_->connections().name_input = std::move(name);
        panel_->connections().endpoint_input = t3.endpoint();
        ASSERT_TRUE(change(ConnectionAction::Add));
        ASSERT_FALSE(panel_->connections().error) << *panel_->connections().error;
    }

    // Labels come in the order of the select, which the last check of the removal test relies on.
    // Each item must have a label, as it is dereferenced unchecked.
    [[nodiscard]] std::vector<std::string> target_labels() const {
        std::vector<std::string> labels;
        for (const auto& item : panel_->connections().target_select.items()) {
            labels.push_back(*item.label);
        }
        return labels;
    }

    // The pointer goes into the panel's own list, so it must not be kept across a change or reload
    // that may replace that list. The result is null when no connection has that name.
    [[nodiscard]] const connections::Connection* listed(std::string_view name) const {
        const auto& list = panel_->connections().connections;
        const auto found = std::ranges::find(list, name, &connections::Connection::name);
        return found == list.end() ? nullptr : &*found;
    }

    varnel_test::ScopedEnv token_{"VARNEL_TOKEN", server_test::token};
    FakeT3 studio_;
    FakeT3 laptop_;
    std::optional<Panel> panel_;
};

// The steps build on each other: the rename acts on the connection picked in the select, and the
// pairing and removal then act on that same one.
TEST_F(HandoffConnectionsLive, AddsRenamesPairsAndRemovesThroughTheServerAndTheChoicesFollow) {
    reload();
    EXPECT_EQ(target_labels(), std::vector<std::string>{"Copy Markdown · Clipboard export"});

    add("Studio", studio_);
    add("Laptop", laptop_);
    ASSERT_NE(listed("Studio"), nullptr);
    ASSERT_NE(listed("Laptop"), nullptr);
    // The ids are copied out because the changes below may replace the list that listed() points
    // into.
    const std::string studio = listed("Studio")->id;
    const std::string laptop = listed("Laptop")->id;
    EXPECT_EQ(panel_->connections().selected_target, laptop) << "the added connection is chosen";
    EXPECT_EQ(panel_->connections().target_select.selected(), laptop);
    // Two connections and the Markdown copy make three.
    EXPECT_EQ(target_labels().size(), 3U);
    EXPECT_FALSE(listed("Laptop")->connected);

    // The form is still the one for adding. The request goes out, so change returns true, and the
    // refusal shows only as the error text.
    panel_->connections().endpoint_input = laptop_.endpoint();
    panel_->connections().name_input = "Again";
    EXPECT_TRUE(change(ConnectionAction::Add));
    EXPECT_EQ(panel_->connections().error,
              "This T3 endpoint already has a connection. Use its existing connection.");

    // Picking in the select alone does not move selected_target; the redraw carries it over
    // through sync_connections. This has to come before manage_connections(false), which fills in
    // the name of the chosen connection.
    panel_->connections().target_select.select(studio);
    redraw();
    EXPECT_EQ(panel_->connections().selected_target, studio);
    panel_->manage_connections(false);
    EXPECT_EQ(panel_->connections().name_input, "Studio");
    // The spaces around the name are gone by the time it is listed, as the lookup for "Studio box"
    // shows. The id stays the same.
    panel_->connections().name_input = "  Studio box  ";
    ASSERT_TRUE(change(ConnectionAction::Rename));
    ASSERT_NE(listed("Studio box"), nullptr) << panel_->connections().error.value_or("");
    EXPECT_EQ(listed("Studio box")->id, studio);
    const auto labels = target_labels();
    EXPECT_NE(std::ranges::find(labels, "Studio box · T3 Code · " + studio_.endpoint()), labels.end());

    // The code field is still empty here, so the form refuses. The double's request log confirms
    // that no token exchange was tried.
    EXPECT_FALSE(change(ConnectionAction::Pair)) << "an empty code sends nothing";
    EXPECT_EQ(panel_->connections().error, std::string(connections::code_text));
    EXPECT_TRUE(studio_.requests_to("/oauth/token").empty());
    panel_->connections().code_input = studio_.mint_code();
    ASSERT_TRUE(change(ConnectionAction::Pair));
    EXPECT_TRUE(panel_->connections().code_input.empty());
    ASSERT_NE(listed("Studio box"), nullptr);
    EXPECT_TRUE(listed("Studio box")->connected) << panel_->connections().error.value_or("");
    EXPECT_FALSE(listed("Laptop")->connected) << "only that connection is paired";
    ASSERT_TRUE(panel_->draft());
    // An item holds only a project id to go by, so each is looked up in the draft's projects to
    // learn its connection. all_of is also true for an empty list, hence the separate check that
    // there are items.
    const bool offers_studio_projects =
        std::ranges::all_of(panel_->project_select().items(), [&](const Choice& item) {
            const auto& projects = panel_->draft()->projects;
            const auto project =
                std::ranges::find(projects, item.id, &varnel_desktop::records::HandoffProject::id);
            return project != projects.end() && project->connection_id == studio;
        });
    EXPECT_FALSE(panel_->project_select().items().empty()) << "the paired double's projects are offered";
    EXPECT_TRUE(offers_studio_projects);

    // Without ask_remove, start_change returns nothing for a removal and the connection stays.
    EXPECT_FALSE(change(ConnectionAction::Remove)) << "a removal waits for its confirmation";
    panel_->ask_remove();
    ASSERT_TRUE(change(ConnectionAction::Remove));
    EXPECT_FALSE(panel_->connections().error) << *panel_->connections().error;
    EXPECT_EQ(listed("Studio box"), nullptr);
    ASSERT_NE(listed("Laptop"), nullptr);
    EXPECT_EQ(panel_->connections().connections.size(), 1U);
    EXPECT_EQ(target_labels(), (std::vector<std::string>{"Laptop · T3 Code · " + laptop_.endpoint(),
                                                         "Copy Markdown · Clipboard export"}));
    // The choice has to leave the removed connection, but the test does not fix where it goes.
    EXPECT_NE(panel_->connections().selected_target, studio);
}

// The connection is deleted behind the panel's back, so the panel offers a rename that the server
// must refuse.
TEST_F(HandoffConnectionsLive, ARefusedChangeShowsTheServersSentenceAndKeepsTheList) {
    reload();
    add("Studio", studio_);
    // This is a copy, so it can be compared with the panel's list after the refused change.
    const auto before = panel_->connections().connections;
    ASSERT_EQ(request("DELETE", "/handoff/t3/connections/" + before.front().id).status, 200);
    panel_->manage_connections(false);
    panel_->connections().name_input = "Renamed";
    // The form accepts the rename because the panel still lists the connection, so change returns
    // true and the sentence comes from the server's answer.
    ASSERT_TRUE(change(ConnectionAction::Rename));
    EXPECT_EQ(panel_->connections().error, "This T3 connection was removed. Choose a connection again.");
    EXPECT_EQ(panel_->connections().connections, before);
    // A refusal must clear busy as well.
    EXPECT_FALSE(panel_->connections().busy);
}

} // namespace
