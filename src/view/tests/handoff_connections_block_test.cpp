// The review drawer's target part on the offscreen platform: a Panel brought to each state through its own
// methods, then drawn, shows exactly the controls of that state, enabled as the state allows and with its
// texts; its buttons change the Panel or ask for the change to be sent; the target select's pick reaches the
// Panel; and the inputs write what the user types and keep their caret across redraws.

#include "view/agents/choice_select.hpp"
#include "view/handoff/connections_block.hpp"
#include "view/look/chrome.hpp"
#include "view/look/theme_registry.hpp"
#include "view/model/handoff/connections/connection_answer.hpp"
#include "view/model/handoff/panel.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace varnel_desktop::view::testing {
namespace {

using handoff::ConnectionsBlock;
using model::handoff::Draft;
using model::handoff::Panel;
using model::handoff::connections::Connection;
using model::handoff::connections::ConnectionAction;
using model::handoff::connections::Connections;
using model::handoff::connections::Listing;
using model::handoff::connections::Suggestion;

using Ids = std::set<std::string>;

// Takes the left set by value, so the shared constants below stay as they are.
Ids operator+(Ids left, const Ids& right) {
    left.insert(right.begin(), right.end());
    return left;
}

// Ids that are not in the left set are ignored. Plus and minus run left to right, so in `a + b -
// c` the ids of `c` leave the whole sum, not just `b`.
Ids operator-(Ids left, const Ids& right) {
    for (const std::string& id : right) {
        left.erase(id);
    }
    return left;
}

// Every control of the block whose presence and state the drawer's user relies on.
const char* const every_id[] = {
    "handoff-target",
    "manage-t3-connections",
    "add-t3-connection",
    "t3-connection-error",
    "suggested-t3-target0",
    "suggested-t3-target1",
    "t3-connection-name",
    "t3-connection-endpoint",
    "save-t3-connection",
    "rename-t3-connection",
    "remove-t3-connection",
    "confirm-remove-t3-connection",
    "cancel-remove-t3-connection",
    "close-t3-connections",
    "t3-pairing-consent",
    "t3-pairing-code",
    "connect-t3-code",
    "show-t3-pairing",
};

// Part of the expected controls in every state of the table below; what varies is which of the
// three can be used.
const Ids target_row = {"handoff-target", "manage-t3-connections", "add-t3-connection"};
// Has no endpoint field, because a saved connection's address cannot be edited.
const Ids managing_form = {"t3-connection-name", "rename-t3-connection", "remove-t3-connection",
                           "close-t3-connections"};
// Kept apart from `pairing`, which adds the consent text: states compare `pairing` for what is
// shown and this set for what can be used.
const Ids pairing_controls = {"t3-pairing-code", "connect-t3-code"};
// Uses the set above, which works because constants in one file are initialised in the order they
// are written.
const Ids pairing = pairing_controls + Ids{"t3-pairing-consent"};
// Shown or not, but never used: they have no enabled state to check.
const Ids passive = {"t3-pairing-consent", "t3-connection-error"};
const Ids adding_form = {"t3-connection-name", "t3-connection-endpoint", "save-t3-connection",
                         "close-t3-connections"};
const Ids suggestions = {"suggested-t3-target0", "suggested-t3-target1"};

const QString clipboard_note = "Copy a reviewed Markdown brief to your clipboard. No account or connection "
                               "needed; nothing launches.";
const QString no_projects_note = "No projects loaded for this connection. Check that T3 is reachable and has "
                                 "a project, then Refresh.";
const QString pairing_help =
    "If already paired but offline, restore connectivity and Refresh. To authorize access, get a one-time "
    "code "
    "from that T3 instance\u2019s Settings \u2192 Sharing & access, or run t3 auth pairing create. Enter it "
    "here; no browser is needed.";
const QString pairing_consent =
    "Connect grants Varnel Supervised access for up to 30 days: read projects and threads, and start, "
    "message "
    "and stop threads across ALL projects on this target. Permission prompts stay in T3. The one-time code "
    "is "
    "not saved; only the Varnel host stores the resulting access. Reconnecting prevents retrying pending "
    "launches under the previous grant.";
// Spells out the name and endpoint of `Drawer::home`, so a change there has to be made here too.
const QString removal_text = "Remove Home (http://127.0.0.1:3773) from Varnel? This deletes the saved local "
                             "grant, but does not revoke access in T3. Pending launches on this connection "
                             "cannot be retried. Revoke Varnel in T3 separately.";

// A Panel and its block, redrawn as the drawer redraws them.
struct Drawer {
    // `choose_home` overrides only the connected flag. The detail text stays, so a connected Home
    // still reads "Not paired yet" in the tests.
    const Connection home{.id = "home",
                          .name = "Home",
                          .endpoint = "http://127.0.0.1:3773",
                          .connected = false,
                          .detail = "Not paired yet"};
    // One suggestion with an address and one without, because setting up the second must leave the
    // endpoint field empty.
    const std::vector<Suggestion> found{
        {.name = "This computer", .detail = "Found on loopback", .endpoint = "http://127.0.0.1:3773"},
        {.name = "Laptop", .detail = "Seen on your network", .endpoint = std::nullopt},
    };

    Panel panel{"c 1", "http://127.0.0.1:8787"};
    // Built on the Panel above, so the Panel has to be declared first; it is then also destroyed
    // last.
    ConnectionsBlock block{panel};
    model::look::Palette palette = look::status_palette(look::default_theme(prefs::Mode::light));

    Drawer() {
        // The drawer redraws whenever the block changed the Panel.
        QObject::connect(&block, &ConnectionsBlock::changed, &block, [this] { redraw(); });
        // The input test waits for this window to become active, which it cannot do while hidden.
        block.resize(420, 900);
        block.show();
    }
    // The connection made in the constructor captures `this`, so a copied or moved Drawer would
    // have its signals redraw the old object.
    Drawer(const Drawer&) = delete;
    Drawer& operator=(const Drawer&) = delete;
    ~Drawer() = default;

    // As the drawer runs it: the manager's step, the Panel's, then the block.
    void redraw() {
        (void)panel.sync_connections();
        panel.sync();
        block.render(palette);
    }

    // A failed ASSERT leaves only the helper it stands in, not the test, and needs a function that
    // returns void. That is why the arranging helpers return nothing.
    void load(Draft draft = {.available = true, .request_id = "r"}) {
        ASSERT_TRUE(panel.start_load());
        panel.finish_load(std::move(draft));
    }

    // Ends with a redraw, so a caller can check the chosen target straight afterwards. A
    // remembered id passed as `recent` decides that choice.
    void list(std::vector<Connection> listed, std::vector<Suggestion> offered = {},
              std::optional<std::string> recent = std::nullopt) {
        ASSERT_TRUE(panel.start_load_connections());
        panel.finish_load_connections(
            Listing{.connections = std::move(listed),
                    .targets = {.recent_target_id = std::move(recent), .suggestions = std::move(offered)}});
        redraw();
    }

    // The draft and the one listed connection, which the drawer then chooses.
    void choose_home(bool connected, Draft draft = {.available = true, .request_id = "r"}) {
        load(std::move(draft));
        Connection listed = home;
        listed.connected = connected;
        list({listed});
        // Nothing above picks a target: with one connection listed and none remembered, the Panel
        // has to select it by itself.
        ASSERT_EQ(panel.connections().selected_target, "home");
    }

    // A launch saved for a project on Home, which fixes the target.
    void saved_attempt(std::vector<Connection> listed, std::vector<Suggestion> offered = {}) {
        // The attempt names only project `p`, and that project names `home`. This chain ties the
        // attempt to Home, even in the case where Home is no longer listed.
        load({.available = true,
              .request_id = "r",
              .projects = {{.id = "p", .name = "Site", .workspace_root = "/w", .connection_id = "home"}},
              .attempt = records::HandoffAttempt{.project_id = "p", .title = "t", .prompt = "b"}});
        list(std::move(listed), std::move(offered));
    }

    // For changes the Panel must accept. Nothing finishes the change, so it stays in flight for
    // the rest of the case.
    void start(ConnectionAction action) { ASSERT_TRUE(panel.start_change(action)); }

    // Reports a missing control but still returns null, so a caller that wants to stop there has
    // to assert on the result.
    template <class Widget = QWidget> Widget* find(const QString& id) {
        auto* found = block.findChild<Widget*>(id);
        EXPECT_NE(found, nullptr) << id.toStdString();
        return found;
    }
    QPushButton* button(const QString& id) { return find<QPushButton>(id); }
    QLineEdit* field(const QString& id) { return find<QLineEdit>(id); }

    // A control not made yet (a suggestion row never needed) counts as hidden.
    Ids shown() {
        Ids ids;
        for (const char* id : every_id) {
            const auto* control = block.findChild<QWidget*>(QString::fromUtf8(id));
            // Asks whether the control would show if the block did, so the result depends on the
            // control and its containers, not on the state of the window.
            if (control != nullptr && control->isVisibleTo(&block)) {
                ids.insert(id);
            }
        }
        return ids;
    }
    // Looks only at shown controls, so a hidden one is left out even if it is enabled. The passive
    // ids go first, as labels would otherwise count as usable.
    Ids enabled() {
        Ids ids;
        for (const std::string& id : shown() - passive) {
            if (find(QString::fromStdString(id))->isEnabled()) {
                ids.insert(id);
            }
        }
        return ids;
    }
    // What the user reads: the visible texts and button labels.
    std::set<QString> texts() {
        // A set, so it tells whether a text is there but not how often or in what order. What is
        // typed in the inputs and their placeholders are not part of it.
        std::set<QString> read;
        for (const auto* label : block.findChildren<QLabel*>()) {
            if (label->isVisibleTo(&block)) {
                // The breaks allowed inside addresses are not read.
                read.insert(QString(label->text()).remove(QChar(0x200B)));
            }
        }
        for (const auto* pressed : block.findChildren<QPushButton*>()) {
            // The select's label changes with the chosen target and is checked in its own test.
            if (pressed->isVisibleTo(&block) && pressed->objectName() != "handoff-target") {
                read.insert(pressed->text());
            }
        }
        return read;
    }

    // A click on a disabled button emits nothing. Checking first makes the failure name the button
    // instead of an effect that did not come.
    void click(const QString& id) {
        QPushButton* pressed = button(id);
        ASSERT_TRUE(pressed->isVisibleTo(&block) && pressed->isEnabled()) << id.toStdString();
        QTest::mouseClick(pressed, Qt::LeftButton);
    }
};

// Control sets are compared whole, so an extra control fails a state just as a missing one does.
// Texts are only sampled, through `read` and `unread`.
TEST(ConnectionsBlockTest, EachStateShowsItsControlsEnabledAsItAllows) {
    using Fixture = Drawer;
    struct Case {
        const char* state;
        std::function<void(Fixture&)> arrange;
        Ids visible;
        // The ids of `visible` that are enabled, without the passive ones; an empty set means the
        // whole block is locked.
        Ids usable;
        std::vector<QString> read{};
        // Texts that a neighbouring state shows and this one must not.
        std::vector<QString> unread{};
    };
    const Case cases[] = {
        {"the clipboard export chosen",
         [](Fixture& f) {
             f.load();
             // The remembered id selects the export here; without it the single listed connection
             // would be chosen, as in `choose_home`. The export has no connection behind it, so
             // Manage is shown but disabled.
             f.list({f.home}, {}, "copy-markdown");
         },
         target_row,
         {"handoff-target", "add-t3-connection"},
         {clipboard_note},
         {"Connect T3"}},
        {"an unconnected connection chosen",
         [](Fixture& f) { f.choose_home(false); },
         target_row + Ids{"show-t3-pairing"},
         target_row + Ids{"show-t3-pairing"},
         {"Handoff target", "http://127.0.0.1:3773 \u00B7 Not paired yet", "Connect T3", "Manage target",
          "Add a destination\u2026"},
         {no_projects_note}},
        {"a connected connection with no project in the draft",
         [](Fixture& f) {
             // The draft does have a project, but on another connection. The note must still
             // appear, so it depends on the projects of the chosen connection, not on an empty
             // list.
             f.choose_home(
                 true,
                 {.available = true,
                  .request_id = "r",
                  .projects = {{.id = "p", .name = "X", .workspace_root = "/w", .connection_id = "other"}}});
         },
         target_row,
         target_row,
         {no_projects_note}},
        {"a connected connection with a project in the draft",
         [](Fixture& f) {
             // Differs from the case above only in the project's connection id, which is enough to
             // make the note go.
             f.choose_home(
                 true,
                 {.available = true,
                  .request_id = "r",
                  .projects = {{.id = "p", .name = "X", .workspace_root = "/w", .connection_id = "home"}}});
         },
         target_row,
         target_row,
         {"http://127.0.0.1:3773 \u00B7 Not paired yet"},
         {no_projects_note}},
        {"no connections, two suggestions",
         [](Fixture& f) {
             // With no connection listed there is nothing to manage, so Manage is disabled while
             // Add and both suggestions work.
             f.load();
             f.list({}, f.found);
         },
         target_row + suggestions,
         Ids{"handoff-target", "add-t3-connection"} + suggestions,
         {"Found on loopback", "Set up This computer", "Seen on your network", "Set up Laptop"}},
        {"suggestions while the list loads",
         [](Fixture& f) {
             f.load();
             f.list({}, f.found);
             // This second load is never finished. The suggestions from the first one are hidden
             // meanwhile, and even the select is disabled.
             ASSERT_TRUE(f.panel.start_load_connections());
         },
         target_row,
         {},
         {},
         {"Set up This computer"}},
        {"suggestions with the add form open",
         [](Fixture& f) {
             f.load();
             f.list({}, f.found);
             // True opens the form for a new connection, false for the chosen one. The suggestions
             // are still listed in the Panel but give way to the form.
             f.panel.manage_connections(true);
         },
         target_row + adding_form,
         Ids{"handoff-target", "add-t3-connection"} + adding_form,
         {"Connection name", "T3 server URL",
          "Use this computer\u2019s loopback address or another computer\u2019s HTTPS T3 server URL. Adding "
          "a "
          "target does not authorize access.",
          "Add named target", "Done managing"},
         {"Set up This computer"}},
        {"managing an unconnected connection",
         [](Fixture& f) {
             f.choose_home(false);
             f.panel.manage_connections(false);
         },
         target_row + managing_form + pairing,
         target_row + managing_form + pairing_controls,
         {"Save name", "Remove connection\u2026",
          "The server address is fixed. Add a new connection to use a different server.", "Connect to Home",
          "Target: http://127.0.0.1:3773", "Connect \u00B7 Supervised", pairing_help, pairing_consent},
         {"Connect T3"}},
        {"managing a connected connection still offers pairing",
         [](Fixture& f) {
             // Pairing stays on offer so that access can be renewed; the controls are the same as
             // for an unconnected Home.
             f.choose_home(true);
             f.panel.manage_connections(false);
         },
         target_row + managing_form + pairing,
         target_row + managing_form + pairing_controls,
         {"Connect to Home"}},
        {"a removal waiting for its confirmation",
         [](Fixture& f) {
             f.choose_home(false);
             f.panel.manage_connections(false);
             // The question takes the place of the Remove button and hides the pairing part, while
             // the name field, Save name and Done stay usable.
             f.panel.ask_remove();
         },
         target_row + managing_form + Ids{"confirm-remove-t3-connection", "cancel-remove-t3-connection"} -
             Ids{"remove-t3-connection"},
         target_row + managing_form + Ids{"confirm-remove-t3-connection", "cancel-remove-t3-connection"} -
             Ids{"remove-t3-connection"},
         {removal_text, "Remove from Varnel", "Keep connection"},
         {"Connect to Home"}},
        {"the form open with nothing chosen",
         [](Fixture& f) {
             f.load();
             f.list({f.home}, {}, "copy-markdown");
             // The form is open but no connection is chosen, so of all its controls only the
             // closing button is left.
             f.panel.manage_connections(false);
         },
         target_row + Ids{"close-t3-connections"},
         {"handoff-target", "add-t3-connection", "close-t3-connections"},
         {clipboard_note},
         {"Connection name"}},
        {"a pair request in flight",
         [](Fixture& f) {
             f.choose_home(false);
             f.panel.manage_connections(false);
             // The pairing code is filled in before the request starts, as `start` fails the test
             // if the Panel refuses.
             f.panel.connections().code_input = "123456";
             f.start(ConnectionAction::Pair);
         },
         target_row + managing_form + pairing,
         {},
         {"Connecting\u2026"},
         {"Connect \u00B7 Supervised"}},
        {"a rename in flight",
         [](Fixture& f) {
             f.choose_home(false);
             f.panel.manage_connections(false);
             // The pairing button reads "Connecting…" during a rename too: its label follows any
             // change in flight, not pairing alone.
             f.start(ConnectionAction::Rename);
         },
         target_row + managing_form + pairing,
         {},
         {"Connecting\u2026"}},
        {"the draft reloading",
         [](Fixture& f) {
             f.choose_home(false);
             f.panel.manage_connections(false);
             // Reloading the draft disables every control but hides none, so the form does not
             // jump while the answer is awaited.
             ASSERT_TRUE(f.panel.start_load());
         },
         target_row + managing_form + pairing,
         {}},
        {"a failed check on the add form",
         [](Fixture& f) {
             f.choose_home(false);
             // The add form opens with an empty name, so the Panel refuses the start that follows
             // and leaves its message. Its result is dropped because refusal is expected here, and
             // with nothing in flight the form stays usable.
             f.panel.manage_connections(true);
             (void)f.panel.start_change(ConnectionAction::Add);
         },
         target_row + adding_form + Ids{"t3-connection-error"},
         target_row + adding_form,
         {"Use a connection name between 1 and 80 characters."}},
        {"a failed list load",
         [](Fixture& f) {
             f.load();
             ASSERT_TRUE(f.panel.start_load_connections());
             // The server's text is shown unchanged. No connection was ever listed, so Manage is
             // disabled, while the select and Add still work.
             f.panel.finish_load_connections(std::unexpected(std::string("Varnel returned HTTP 500 Oops")));
         },
         target_row + Ids{"t3-connection-error"},
         {"handoff-target", "add-t3-connection"},
         {"Varnel returned HTTP 500 Oops"}},
        {"a saved attempt, the form closed",
         [](Fixture& f) { f.saved_attempt({f.home}); },
         target_row + Ids{"show-t3-pairing"},
         {"manage-t3-connections"}},
        {"a saved attempt whose connection is gone, with suggestions",
         [](Fixture& f) { f.saved_attempt({}, f.found); },
         target_row + suggestions,
         {}},
        {"a saved attempt, adding",
         [](Fixture& f) {
             // An attempt disables the select and Add, and the add form's save button with them.
             // Typing, closing the form and Manage stay possible.
             f.saved_attempt({f.home});
             f.panel.manage_connections(true);
         },
         target_row + adding_form, Ids{"manage-t3-connections"} + adding_form - Ids{"save-t3-connection"}},
        {"a saved attempt, managing",
         [](Fixture& f) {
             // Managing Home is not restricted by the attempt: renaming, removing and pairing are
             // all enabled, so Home can still be paired.
             f.saved_attempt({f.home});
             f.panel.manage_connections(false);
         },
         target_row + managing_form + pairing,
         Ids{"manage-t3-connections"} + managing_form + pairing_controls},
        {"a saved attempt, removal asked",
         [](Fixture& f) {
             f.saved_attempt({f.home});
             f.panel.manage_connections(false);
             f.panel.ask_remove();
         },
         target_row + managing_form + Ids{"confirm-remove-t3-connection", "cancel-remove-t3-connection"} -
             Ids{"remove-t3-connection"},
         Ids{"manage-t3-connections", "confirm-remove-t3-connection", "cancel-remove-t3-connection"} +
             managing_form - Ids{"remove-t3-connection"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // A new Panel and block for each case, so no open form, typed text or request in flight
        // carries over.
        Drawer fresh;
        c.arrange(fresh);
        // Many cases change the Panel directly after their last redraw, and the block shows such
        // changes only once it renders again.
        fresh.redraw();
        EXPECT_EQ(fresh.shown(), c.visible);
        EXPECT_EQ(fresh.enabled(), c.usable);
        const auto read = fresh.texts();
        for (const QString& text : c.read) {
            EXPECT_TRUE(read.contains(text)) << text.toStdString();
        }
        for (const QString& text : c.unread) {
            EXPECT_FALSE(read.contains(text)) << text.toStdString();
        }
    }
}

// Buttons fall into two groups. Those that need the server only emit `change_requested` and leave
// the Panel alone; the others change the Panel themselves and emit `changed` once.
TEST(ConnectionsBlockTest, ButtonsChangeThePanelOrAskForTheChange) {
    using Fixture = Drawer;
    const auto manage = [](Fixture& f) {
        f.choose_home(false);
        f.panel.manage_connections(false);
        // Typed in advance so that closing the form or asking for removal can be seen to clear it.
        f.panel.connections().code_input = "123456";
    };
    // Shared by the three ways to close: from managing, from an open removal question and from the
    // add form. All of them must end in the same state, with no code left behind.
    const auto form_closed = [](Fixture& f) {
        const auto& m = f.panel.connections();
        EXPECT_FALSE(m.form_open || m.adding || m.confirm_remove);
        EXPECT_TRUE(m.code_input.empty());
        EXPECT_TRUE(f.shown().contains("show-t3-pairing"))
            << "an unconnected connection offers pairing again";
        EXPECT_FALSE(f.shown().contains("close-t3-connections"));
    };
    struct Case {
        const char* click;
        std::function<void(Fixture&)> arrange;
        std::optional<ConnectionAction> asked; // none: the block changes the Panel itself
        // Null where `asked` is set, since it is called only for buttons that change the Panel.
        std::function<void(Fixture&)> check;
    };
    const Case cases[] = {
        {"manage-t3-connections", [](Fixture& f) { f.choose_home(false); }, std::nullopt,
         [](Fixture& f) {
             EXPECT_TRUE(f.panel.connections().form_open && !f.panel.connections().adding);
             // Managing fills the name field from the chosen connection; the add form below starts
             // empty although Home is still chosen.
             EXPECT_EQ(f.field("t3-connection-name")->text(), "Home");
             EXPECT_TRUE(f.shown().contains("connect-t3-code"));
         }},
        {"show-t3-pairing", [](Fixture& f) { f.choose_home(false); }, std::nullopt,
         [](Fixture& f) {
             // Opens the same form as Manage, as that is where the pairing controls are.
             EXPECT_TRUE(f.panel.connections().form_open && !f.panel.connections().adding);
             EXPECT_TRUE(f.shown().contains("connect-t3-code"));
         }},
        {"add-t3-connection", [](Fixture& f) { f.choose_home(false); }, std::nullopt,
         [](Fixture& f) {
             EXPECT_TRUE(f.panel.connections().form_open && f.panel.connections().adding);
             EXPECT_EQ(f.field("t3-connection-name")->text(), "");
             EXPECT_TRUE(f.shown().contains("save-t3-connection"));
         }},
        {"suggested-t3-target0",
         [](Fixture& f) {
             f.load();
             f.list({}, f.found);
         },
         std::nullopt,
         [](Fixture& f) {
             EXPECT_TRUE(f.panel.connections().adding);
             EXPECT_EQ(f.panel.connections().name_input, "This computer");
             EXPECT_EQ(f.field("t3-connection-endpoint")->text(), "http://127.0.0.1:3773");
         }},
        {"suggested-t3-target1",
         [](Fixture& f) {
             f.load();
             f.list({}, f.found);
             // Set beforehand so that the empty endpoint checked below proves it was cleared, not
             // that it had been empty all along.
             f.panel.connections().endpoint_input = "left over";
         },
         std::nullopt,
         [](Fixture& f) {
             EXPECT_TRUE(f.panel.connections().adding);
             EXPECT_EQ(f.field("t3-connection-name")->text(), "Laptop");
             EXPECT_EQ(f.panel.connections().endpoint_input, "") << "a suggestion without an address";
             EXPECT_EQ(f.field("t3-connection-endpoint")->text(), "");
             EXPECT_FALSE(f.shown().contains("suggested-t3-target0"))
                 << "suggestions go while the form is open";
         }},
        {"remove-t3-connection", manage, std::nullopt,
         [](Fixture& f) {
             EXPECT_TRUE(f.panel.connections().confirm_remove);
             // The code from `manage` is gone. The field can still be found because it is hidden,
             // not destroyed.
             EXPECT_EQ(f.field("t3-pairing-code")->text(), "");
             EXPECT_TRUE(f.shown().contains("confirm-remove-t3-connection"));
             EXPECT_FALSE(f.shown().contains("connect-t3-code"));
         }},
        {"cancel-remove-t3-connection",
         [&](Fixture& f) {
             manage(f);
             f.panel.ask_remove();
         },
         std::nullopt,
         [](Fixture& f) {
             EXPECT_FALSE(f.panel.connections().confirm_remove);
             EXPECT_TRUE(f.panel.connections().form_open);
             EXPECT_TRUE(f.shown().contains("remove-t3-connection"));
         }},
        {"close-t3-connections", manage, std::nullopt, form_closed},
        {"close-t3-connections",
         [&](Fixture& f) {
             manage(f);
             f.panel.ask_remove();
         },
         std::nullopt, form_closed},
        {"close-t3-connections",
         [](Fixture& f) {
             f.choose_home(false);
             f.panel.manage_connections(true);
         },
         std::nullopt, form_closed},
        {"save-t3-connection",
         [](Fixture& f) {
             f.load();
             f.list({});
             // The name is empty, yet the click must still ask for the change: the block does not
             // check the inputs, the Panel does when the change is started.
             f.panel.manage_connections(true);
         },
         ConnectionAction::Add, nullptr},
        {"rename-t3-connection", manage, ConnectionAction::Rename, nullptr},
        {"connect-t3-code", manage, ConnectionAction::Pair, nullptr},
        {"confirm-remove-t3-connection",
         [&](Fixture& f) {
             manage(f);
             f.panel.ask_remove();
         },
         ConnectionAction::Remove, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.click);
        Drawer f;
        c.arrange(f);
        f.redraw();
        // A copy, since the Panel changes its connections in place; a reference would compare the
        // new state with itself.
        const auto before = f.panel.connections();
        // The spies are created after the arranging and the redraw, so they count only what the
        // click causes.
        QSignalSpy changed(&f.block, &ConnectionsBlock::changed);
        QSignalSpy asked(&f.block, &ConnectionsBlock::change_requested);
        f.click(c.click);
        if (c.asked) {
            ASSERT_EQ(asked.count(), 1);
            // The spy stores signal arguments as QVariant, so the action has to be converted back
            // before it is compared.
            EXPECT_EQ(asked.front().front().value<ConnectionAction>(), *c.asked);
            EXPECT_EQ(changed.count(), 0);
            const auto& after = f.panel.connections();
            EXPECT_TRUE(!after.busy && after.form_open == before.form_open &&
                        after.confirm_remove == before.confirm_remove &&
                        after.code_input == before.code_input)
                << "the drawer starts the change, not the block";
        } else {
            EXPECT_EQ(asked.count(), 0);
            // The Drawer redraws on this signal during the click itself, so `check` already finds
            // the block drawn in its new state.
            EXPECT_EQ(changed.count(), 1);
            c.check(f);
        }
    }
}

// With two connections and no remembered target the Panel chooses neither, unlike in
// `choose_home`, so the pick below is the first choice made.
TEST(ConnectionsBlockTest, TheSelectOffersTheTargetsAndItsPickReachesThePanel) {
    Drawer f;
    f.load();
    f.list({f.home,
            {.id = "work", .name = "Work", .endpoint = "https://t3.example.com/mcp", .detail = "Ready"}});
    // Opened first so that the pick can be seen to close it.
    f.panel.manage_connections(true);
    f.redraw();
    auto* select = f.find<agents::ChoiceSelect>("handoff-target");
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->label(), "Choose where to hand off") << "two connections and nothing remembered";
    EXPECT_EQ(select->accessibleName(), "Handoff target");
    std::vector<std::string> labels;
    // Entries come in the order the connections were listed, each as name, "T3 Code" and address,
    // with the clipboard export last.
    for (const auto& entry : select->select().entries) {
        labels.push_back(entry.label);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Home \u00B7 T3 Code \u00B7 http://127.0.0.1:3773",
                                                "Work \u00B7 T3 Code \u00B7 https://t3.example.com/mcp",
                                                "Copy Markdown \u00B7 Clipboard export"}));

    QSignalSpy changed(&f.block, &ConnectionsBlock::changed);
    // Opening creates the list; `list()` is checked for null before an entry is chosen by its
    // connection id.
    select->open_list();
    ASSERT_NE(select->list(), nullptr);
    select->list()->choose("work");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(f.panel.connections().selected_target, "work");
    // No redraw is called here: the one that `changed` triggers has already updated the label.
    EXPECT_EQ(select->label(), "Work \u00B7 T3 Code \u00B7 https://t3.example.com/mcp");
    EXPECT_FALSE(f.panel.connections().form_open) << "a new target closes the form";
    EXPECT_EQ(f.shown().count("add-t3-connection"), 1U);
    // `texts` strips the zero-width breaks from addresses, so the plain address matches.
    EXPECT_EQ(f.texts().count("https://t3.example.com/mcp \u00B7 Ready"), 1U);
}

TEST(ConnectionsBlockTest, InputsWriteWhatIsTypedAndKeepTheirCaretAcrossRedraws) {
    struct Case {
        const char* id;
        // A pointer to member, so that one loop can read and write the Panel's string behind each
        // input.
        std::string Connections::*field;
        // Name and endpoint are tried in the add form; the code field exists only when managing a
        // connection, so its case passes false.
        bool adding;
        const char* placeholder;
        const char* accessible_name;
    };
    const Case cases[] = {
        {"t3-connection-name", &Connections::name_input, true, "e.g. Work laptop", "Connection name"},
        {"t3-connection-endpoint", &Connections::endpoint_input, true, "https://t3.example.com/mcp",
         "T3 server URL"},
        {"t3-pairing-code", &Connections::code_input, false, "One-time pairing code",
         "One-time T3 pairing code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Drawer f;
        f.choose_home(false);
        f.panel.manage_connections(c.adding);
        f.redraw();
        QLineEdit* input = f.field(c.id);
        EXPECT_EQ(input->placeholderText(), c.placeholder);
        EXPECT_EQ(input->accessibleName(), c.accessible_name);
        f.block.activateWindow();
        input->setFocus();
        // A widget has keyboard focus only while its window is active, so the focus check below
        // depends on this.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&f.block));
        QSignalSpy changed(&f.block, &ConnectionsBlock::changed);
        // QLineEdit does not report text set by the program as an edit. After "ab" is set and "cd"
        // typed, the Panel must hold the whole "abcd", not just the typed keys.
        input->setText("ab");
        input->end(false);
        QTest::keyClicks(input, "cd");
        EXPECT_EQ(f.panel.connections().*c.field, "abcd") << "typing reaches the Panel";
        input->setCursorPosition(1);
        // From position 1, moving two characters with marking selects "bc" out of "abcd".
        input->cursorForward(true, 2);
        f.redraw();
        EXPECT_EQ(f.field(c.id), input) << "the same input, not a new one";
        EXPECT_TRUE(input->hasFocus());
        // Setting the text of a QLineEdit drops its selection and moves the caret to the end, so a
        // redraw must not write a text that is already there.
        EXPECT_EQ(input->selectedText(), "bc") << "the caret and selection stay";
        EXPECT_EQ(changed.count(), 0) << "keystrokes need no redraw";

        // The other direction: when the Panel's value differs from the input, the redraw must
        // write it, even while the input has focus.
        f.panel.connections().*c.field = "from the panel";
        f.redraw();
        EXPECT_EQ(input->text(), "from the panel");
    }
}

} // namespace
} // namespace varnel_desktop::view::testing
