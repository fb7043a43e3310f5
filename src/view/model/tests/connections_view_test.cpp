// The target part of the review drawer: its notes, suggestions, form parts and pairing section for the
// connection manager's states, and what stays usable while a request runs or a launch was saved.

#include "view/model/handoff/connections_view.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace varnel_desktop::view::model::handoff {
namespace {

using connections::Connection;

// Gives each test its own panel and one ready-made connection. The tests set the connection
// manager's fields directly and then read the view, which has to be built again after each change.
struct ConnectionsViewTest : ::testing::Test {
    Panel panel{"c 1", "http://127.0.0.1:8787"};
    const Connection home{
        .id = "home", .name = "Home", .endpoint = "http://127.0.0.1:3773", .detail = "Ready"};

    // Replaces the whole list with the one connection and selects it. The form and busy flags are
    // left alone, so tests combine them with this freely.
    void choose(bool connected) {
        auto& manager = panel.connections();
        manager.connections = {home};
        manager.connections.front().connected = connected;
        manager.selected_target = "home";
    }
    // Runs a complete load, because finish_load belongs to a started one. It can be called
    // repeatedly in a test to replace the projects.
    void load(std::vector<records::HandoffProject> projects) {
        ASSERT_TRUE(panel.start_load());
        panel.finish_load(Draft{.available = true, .request_id = "r", .projects = std::move(projects)});
    }
};

TEST_F(ConnectionsViewTest, TheFormStateChoosesWhatIsShown) {
    struct Case {
        const char* state;
        std::function<void(connections::Connections&)> arrange;
        std::optional<FormPart> form;
        bool pairing;
        bool offers_connect;
    };
    // Pairing is shown only in the managing form with a connection chosen; asking to confirm a
    // removal takes its place. A closed form gives no value at all, while an open form with
    // nothing to manage gives FormPart::none. Connecting is offered outside the form for an
    // unconnected connection, and not for the clipboard target.
    const Case cases[] = {
        {"closed", [](auto&) {}, std::nullopt, false, true},
        {"adding",
         [](auto& m) {
             m.form_open = true;
             m.adding = true;
         },
         FormPart::adding, false, false},
        {"managing", [](auto& m) { m.form_open = true; }, FormPart::managing, true, false},
        {"confirming removal",
         [](auto& m) {
             m.form_open = true;
             m.confirm_remove = true;
         },
         FormPart::confirming, false, false},
        {"managing with nothing chosen",
         [](auto& m) {
             m.form_open = true;
             m.selected_target.reset();
         },
         FormPart::none, false, false},
        {"clipboard chosen", [](auto& m) { m.selected_target = std::string(copy_markdown_target); },
         std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // The panel is shared by the cases of this loop, so the manager is reset before the next
        // arrangement is applied.
        panel.connections() = {};
        choose(false);
        c.arrange(panel.connections());
        const auto view = connections_view(panel);
        EXPECT_EQ(view.form, c.form);
        EXPECT_EQ(view.pairing.has_value(), c.pairing);
        EXPECT_EQ(view.offers_connect, c.offers_connect);
        // The removal text goes with the confirming part and must be absent in the other cases.
        EXPECT_EQ(view.removal_text.has_value(), c.form == FormPart::confirming);
    }
}

TEST_F(ConnectionsViewTest, TheRemovalNamesTheConnectionAndPairingSaysConnectingWhileBusy) {
    choose(true);
    panel.connections().form_open = true;
    auto view = connections_view(panel);
    ASSERT_TRUE(view.pairing);
    EXPECT_EQ(view.pairing->heading, "Connect to Home");
    EXPECT_EQ(view.pairing->target_line, "Target: http://127.0.0.1:3773");
    EXPECT_EQ(view.pairing->connect_label, "Connect \u00B7 Supervised");
    EXPECT_FALSE(view.offers_connect) << "a connected connection offers pairing only in its form";

    // The busy flag alone changes the label and blocks the controls; the form stays open and its
    // pairing section stays in view.
    panel.connections().busy = true;
    view = connections_view(panel);
    EXPECT_EQ(view.pairing->connect_label, "Connecting\u2026");
    EXPECT_TRUE(view.disabled);
    EXPECT_FALSE(view.manage_enabled);

    panel.connections().busy = false;
    // The form is still open from above, since the confirmation is a step within it.
    panel.connections().confirm_remove = true;
    view = connections_view(panel);
    EXPECT_EQ(
        view.removal_text,
        "Remove Home (http://127.0.0.1:3773) from Varnel? This deletes the saved local grant, but does not "
        "revoke access in T3. Pending launches on this connection cannot be retried. Revoke Varnel in T3 "
        "separately.");
}

TEST_F(ConnectionsViewTest, NotesFollowTheChosenTargetAndItsProjects) {
    // No connection is set up here, which shows that the clipboard target works without one and
    // leaves nothing to manage.
    panel.connections().selected_target = std::string(copy_markdown_target);
    auto view = connections_view(panel);
    EXPECT_EQ(view.notes,
              std::vector<std::string>{"Copy a reviewed Markdown brief to your clipboard. No account "
                                       "or connection needed; nothing launches."});
    EXPECT_FALSE(view.manage_enabled);

    choose(true);
    // The project belongs to another connection. It is loaded but does not count for the chosen
    // one, so the second note appears.
    load({{.id = "p", .name = "Elsewhere", .workspace_root = "/w", .connection_id = "other"}});
    view = connections_view(panel);
    ASSERT_EQ(view.notes.size(), 2U);
    EXPECT_EQ(view.notes[0], "http://127.0.0.1:3773 \u00B7 Ready");
    EXPECT_TRUE(view.notes[1].starts_with("No projects loaded for this connection."));

    // Only the connection id differs in a way that matters: it now matches the chosen connection,
    // and the note about missing projects goes.
    load({{.id = "p", .name = "Here", .workspace_root = "/w", .connection_id = "home"}});
    EXPECT_EQ(connections_view(panel).notes.size(), 1U);
    choose(false);
    load({});
    EXPECT_EQ(connections_view(panel).notes.size(), 1U)
        << "an unconnected connection has no projects to miss";
}

TEST_F(ConnectionsViewTest, SuggestionsShowOnlyWithNoConnectionsAndTheFormClosed) {
    auto& manager = panel.connections();
    // The second suggestion has no detail, so the list also covers one with a name only.
    manager.suggestions = {{.name = "This computer", .detail = "Found on loopback"}, {.name = "Laptop"}};
    auto view = connections_view(panel);
    ASSERT_EQ(view.suggestions.size(), 2U);
    // The ids count from 0, so the second suggestion ends in 1.
    EXPECT_EQ(view.suggestions[1].id, "suggested-t3-target1");
    EXPECT_EQ(view.suggestions[0].label, "Set up This computer");
    EXPECT_EQ(view.suggestions[0].detail, "Found on loopback");

    // Each of these alone must be enough to hide the suggestions, even though the manager still
    // holds them.
    const std::function<void(connections::Connections&)> hiders[] = {
        [](auto& m) { m.form_open = true; },
        [](auto& m) { m.loading = true; },
        [](auto& m) { m.connections = {{.id = "x"}}; },
    };
    for (const auto& hide : hiders) {
        connections::Connections changed = manager;
        hide(changed);
        // The manager is a reference into the panel, so this swap puts the altered state where the
        // view reads it and keeps the original in the local. The second swap puts the original
        // back for the next round.
        std::swap(changed, manager);
        EXPECT_TRUE(connections_view(panel).suggestions.empty());
        std::swap(changed, manager);
    }
}

TEST_F(ConnectionsViewTest, ASavedAttemptLocksTheTargetButNotTheChosenConnection) {
    choose(false);
    ASSERT_TRUE(panel.start_load());
    // The draft brings an attempt from an earlier launch, which is what locks the target.
    panel.finish_load(
        Draft{.available = true,
              .request_id = "r",
              .attempt = records::HandoffAttempt{.project_id = "p", .title = "t", .prompt = "b"}});
    const auto view = connections_view(panel);
    EXPECT_TRUE(view.locked);
    // Locked and disabled are separate: the target may not change while the attempt is kept, but
    // no request is running, so the connection can still be managed, for example to pair it again.
    EXPECT_FALSE(view.disabled);
    EXPECT_TRUE(view.manage_enabled);
}

} // namespace
} // namespace varnel_desktop::view::model::handoff
