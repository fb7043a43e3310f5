// The review drawer's state-to-view rules: which body shows, the footer's buttons and labels, and what is
// enabled, for each state a thread's handoff goes through.

#include "view/model/handoff/drawer_view.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace varnel_desktop::view::model::handoff {
namespace {

// The complete draft that the tests start from; they spoil one part of it at a time. Its project
// names the connection id "conn", the same id that connected() sets up.
Draft ready_draft() {
    return Draft{.available = true,
                 .detail = "Two projects match.",
                 .request_id = "req-1",
                 .title = "Fix it",
                 .prompt = "The brief",
                 .projects = {{.id = "p1", .name = "App", .workspace_root = "/w", .connection_id = "conn"}},
                 .interaction_mode = InteractionMode::work};
}

// Replaces the whole connection list with one entry and selects it. Passing false keeps the target
// selected but offline, which is a different case from having no target.
void connected(Panel& panel, bool is_connected = true) {
    panel.connections().connections = {{.id = "conn", .connected = is_connected}};
    panel.connections().selected_target = "conn";
}

// Follows the order a real load takes: start_load must accept before finish_load delivers the
// draft or the error text, and sync runs last. ASSERT_TRUE returns only from this helper, so a
// refused start is reported but the calling test carries on.
void load(Panel& panel, std::expected<Draft, std::string> draft) {
    ASSERT_TRUE(panel.start_load());
    panel.finish_load(std::move(draft));
    panel.sync();
}

// The project is chosen last, because it comes from the draft that load() has just delivered.
void loaded_with_project(Panel& panel) {
    connected(panel);
    load(panel, ready_draft());
    panel.select_project("p1");
}

// The link is the part that varies: in the table below, a plain thread link offers the open
// button, while a link with a query or no link leaves the footer without an action.
Draft with_receipt(std::optional<std::string> url) {
    Draft draft = ready_draft();
    draft.receipt = records::HandoffReceipt{
        .thread_id = "t-9", .project_name = "App", .thread_url = std::move(url), .status = "running"};
    return draft;
}

struct Case {
    const char* state;
    // Brings a fresh panel into the state under test. It is a std::function so that a row can pass
    // either a lambda or a named helper such as loaded_with_project.
    std::function<void(Panel&)> arrange;
    DrawerBody body;
    const char* close;
    DrawerAction action;
    const char* action_label;
    bool action_enabled;
};

// Rows that differ in one step show which condition decides. A missing target, an offline target
// and an unavailable draft all give the preview with a disabled start button, whereas a missing
// project still gives the form and only disables the button. The close label turns from Cancel to
// Close once something has been submitted.
TEST(DrawerView, EachStateOfTheHandoffShowsItsBodyAndFooter) {
    const Case cases[] = {
        {"loading", [](Panel& p) { ASSERT_TRUE(p.start_load()); }, DrawerBody::preparing, "Cancel",
         DrawerAction::none, "", false},
        {"loading, copy target",
         [](Panel& p) {
             // The target is chosen before the load starts, so the footer already names the copy
             // action, though it stays disabled until there is a draft to copy.
             p.connections().selected_target = std::string(copy_markdown_target);
             ASSERT_TRUE(p.start_load());
         },
         DrawerBody::preparing, "Cancel", DrawerAction::copy_markdown, "Copy Markdown", false},
        {"load failed", [](Panel& p) { load(p, std::unexpected("The server is gone.")); },
         DrawerBody::load_failed, "Cancel", DrawerAction::none, "", false},
        {"no target among connections",
         [](Panel& p) {
             connected(p);
             // The connection itself stays connected; only the choice of it is taken away.
             p.connections().selected_target.reset();
             load(p, ready_draft());
         },
         DrawerBody::preview, "Cancel", DrawerAction::start, "Start in T3 Code", false},
        {"target not connected",
         [](Panel& p) {
             connected(p, false);
             load(p, ready_draft());
         },
         DrawerBody::preview, "Cancel", DrawerAction::start, "Start in T3 Code", false},
        {"draft not available",
         [](Panel& p) {
             connected(p);
             Draft draft = ready_draft();
             draft.available = false;
             load(p, draft);
         },
         DrawerBody::preview, "Cancel", DrawerAction::start, "Start in T3 Code", false},
        {"connected, project chosen", loaded_with_project, DrawerBody::form, "Cancel", DrawerAction::start,
         "Start in T3 Code", true},
        {"connected, no project",
         [](Panel& p) {
             loaded_with_project(p);
             p.select_project(std::nullopt);
         },
         DrawerBody::form, "Cancel", DrawerAction::start, "Start in T3 Code", false},
        {"copy target",
         [](Panel& p) {
             // No connection is set up here: copying needs a draft but no T3 connection, so the
             // form and its button are available all the same.
             load(p, ready_draft());
             p.connections().selected_target = std::string(copy_markdown_target);
         },
         DrawerBody::form, "Cancel", DrawerAction::copy_markdown, "Copy Markdown", true},
        {"submitting",
         [](Panel& p) {
             loaded_with_project(p);
             ASSERT_TRUE(p.start_submit());
         },
         DrawerBody::form, "Close", DrawerAction::start, "Starting\u2026", false},
        {"saved attempt, no project chosen",
         [](Panel& p) {
             connected(p);
             Draft draft = ready_draft();
             // A saved attempt turns the button into a retry, which stays enabled without a chosen
             // project. Compare the row with no project and no attempt, where the button is
             // disabled.
             draft.attempt = records::HandoffAttempt{.project_id = "p1", .title = "Sent", .prompt = "Sent"};
             load(p, draft);
             p.select_project(std::nullopt);
         },
         DrawerBody::form, "Close", DrawerAction::start, "Retry same T3 task", true},
        {"receipt, safe link", [](Panel& p) { load(p, with_receipt("https://app.t3.codes/threads/w/t")); },
         DrawerBody::receipt, "Close", DrawerAction::open_in_t3, "Open in T3 Code", true},
        {"receipt, link with a query",
         [](Panel& p) { load(p, with_receipt("https://app.t3.codes/threads/w/t?x=1")); }, DrawerBody::receipt,
         "Close", DrawerAction::none, "", false},
        {"receipt, no link", [](Panel& p) { load(p, with_receipt(std::nullopt)); }, DrawerBody::receipt,
         "Close", DrawerAction::none, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // A new panel for each row keeps one state from leaking into the next.
        Panel panel{"c 1", "http://127.0.0.1:8787"};
        // A failed ASSERT inside the callback only leaves the callback, so the checks below still
        // run; the trace above names the row for both.
        c.arrange(panel);
        const DrawerView view = drawer_view(panel);
        EXPECT_EQ(view.body, c.body);
        EXPECT_EQ(view.shows_connections, c.body != DrawerBody::receipt);
        // The form is present exactly when the body is the form, so a reader of the view may rely
        // on the body before using it.
        EXPECT_EQ(view.form.has_value(), c.body == DrawerBody::form);
        EXPECT_EQ(view.footer.close_label, c.close);
        EXPECT_EQ(view.footer.action, c.action);
        EXPECT_EQ(view.footer.action_label, c.action_label);
        EXPECT_EQ(view.footer.action_enabled, c.action_enabled);
    }
}

TEST(DrawerView, TheFormDropsTheProjectPartForTheCopyAndLocksWhatWasSent) {
    Panel panel{"c 1", "http://127.0.0.1:8787"};
    loaded_with_project(panel);
    auto view = drawer_view(panel);
    // Both optionals are checked with ASSERT because the lines below dereference them.
    ASSERT_TRUE(view.form && view.form->project);
    EXPECT_FALSE(view.form->locked);
    EXPECT_EQ(view.form->brief_note, "Editable");
    EXPECT_TRUE(view.form->project->enabled);
    EXPECT_EQ(view.form->project->mode_chip, "Work mode");
    EXPECT_EQ(view.form->project->help, "Review the selected project, or choose another before starting.");
    EXPECT_EQ(view.form->project->detail, "Two projects match.");

    // The same panel moves from editing to submitted, and the view is built again to pick that up.
    // Submitting locks the text, disables the project choice and holds back refresh.
    ASSERT_TRUE(panel.start_submit());
    view = drawer_view(panel);
    ASSERT_TRUE(view.form && view.form->project);
    EXPECT_TRUE(view.form->locked);
    EXPECT_EQ(view.form->brief_note, "Submitted");
    EXPECT_FALSE(view.form->project->enabled);
    EXPECT_FALSE(view.refresh_enabled);

    Panel copying{"c 2", "http://127.0.0.1:8787"};
    load(copying, ready_draft());
    // The target changes after the load and without another sync, and the next view must still
    // follow it by leaving out the project part.
    copying.connections().selected_target = std::string(copy_markdown_target);
    // A successful copy is remembered by the panel, which is what changes the button from "Copy
    // Markdown" to "Copied Markdown".
    ASSERT_TRUE(copying.copy_markdown());
    view = drawer_view(copying);
    ASSERT_TRUE(view.form);
    EXPECT_FALSE(view.form->project);
    EXPECT_EQ(view.footer.action_label, "Copied Markdown");
}

// The saved attempt makes the difference here: an unavailable draft without one shows the preview,
// but with one the form stays so that what was sent can still be seen. The draft's detail moves
// into the help line and the separate detail is left empty, so the same sentence isn't shown
// twice.
TEST(DrawerView, AnUnavailableDraftSentBeforeShowsItsDetailUnderADisabledProject) {
    Panel panel{"c 1", "http://127.0.0.1:8787"};
    connected(panel);
    Draft draft = ready_draft();
    draft.available = false;
    draft.detail = "T3 is not reachable.";
    // Without a mode in the draft the chip falls back to "Plan mode"; the work mode set by
    // ready_draft would give "Work mode".
    draft.interaction_mode.reset();
    draft.attempt = records::HandoffAttempt{.project_id = "p1", .title = "Sent", .prompt = "Sent"};
    load(panel, draft);
    const auto view = drawer_view(panel);
    ASSERT_TRUE(view.form && view.form->project);
    EXPECT_EQ(view.form->project->placeholder, "T3 projects unavailable");
    EXPECT_FALSE(view.form->project->enabled);
    EXPECT_EQ(view.form->project->help, "T3 is not reachable.");
    EXPECT_FALSE(view.form->project->detail);
    EXPECT_EQ(view.form->project->mode_chip, "Plan mode");
    EXPECT_FALSE(view.footer.action_enabled) << "nothing may be started while the draft is unavailable";
}

// The offline connection is what gives the preview. The error is a separate line of the view and
// doesn't replace the body, unlike a failed load, which has a body of its own.
TEST(DrawerView, TheErrorLineShowsAboveThePreviewAndABusyManagerHoldsRefresh) {
    Panel panel{"c 1", "http://127.0.0.1:8787"};
    connected(panel, false);
    load(panel, ready_draft());
    panel.show_error("That connection needs pairing.");
    panel.connections().busy = true;
    const auto view = drawer_view(panel);
    EXPECT_EQ(view.body, DrawerBody::preview);
    EXPECT_EQ(view.error, "That connection needs pairing.");
    EXPECT_FALSE(view.refresh_enabled);
}

} // namespace
} // namespace varnel_desktop::view::model::handoff
