// The thread pane's actions against the real server: each sends its request and the pane follows the feed;
// a failure shows its "Couldn't …" line; renaming commits on Enter or leaving the field, cancels on Escape.

#include "view/handoff/review_drawer.hpp"
#include "view/model/thread/format.hpp"
#include "view/pieces/elided_label.hpp"
#include "view/sidebar/thread_list.hpp"
#include "view/tests/live_root.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

namespace varnel_desktop::view::testing {
namespace {

using nlohmann::json;

// The text of the composer's error label, or an empty string when the label is absent or hidden.
// Hidden counts as no error, so a poll on this text sees only a line the user could read.
// isVisible() also needs the ancestors to be shown, so the view must be open.
QString error_line(shell::RootView& root) {
    const auto* line = root.findChild<QLabel*>("composer-error");
    return line != nullptr && line->isVisible() ? line->text() : QString();
}

// Looks the button up by object name on each call, so callers keep no pointer across a redraw. The
// name has to be in the tree already: the reference needs a button that was found.
QAbstractButton& button(shell::RootView& root, const char* name) {
    auto* found = root.findChild<QAbstractButton*>(name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
}

// Waits for the redraw and not just for the state: the state may have changed while the button
// still shows its former label. Handles events while it waits; false once server_wait_ms has
// passed.
bool drawn_with(shell::RootView& root, const char* name, const QString& text) {
    return QTest::qWaitFor([&] { return button(root, name).text() == text; }, server_wait_ms);
}

// Two different misses give nullopt: no such thread, or no capture with that id in it. Compared
// with a ReplyStatus, nullopt equals none of them, so the predicates below stay false until both
// exist.
std::optional<api::Said<api::ReplyStatus>> reply_status(const api::Conversation* thread,
                                                        const std::string& capture) {
    if (thread == nullptr) {
        return std::nullopt;
    }
    const auto found = std::ranges::find(thread->captures, capture, &api::Capture::id);
    // std::optional(...) gives both arms of the conditional one type. It also copies the status,
    // so the result doesn't point into the thread's captures.
    return found == thread->captures.end() ? std::nullopt : std::optional(found->reply_status);
}

TEST_F(LiveRoot, ArchiveRestoreAndDeleteInTwoClicks) {
    start_server();
    // The order matters: the test expects the thread said last to be selected when the view opens.
    // This one is there to take the selection once the other is archived or deleted.
    const std::string other = say("the other one");
    const std::string thread = say("a thread to tidy");
    shell::RootView& root = open_view();
    ASSERT_TRUE(wait_state(
        [&](const model::state::Varnel& s) { return s.threads.size() == 2 && s.selected == thread; }));
    ASSERT_TRUE(drawn_with(root, "archive", "Archive"));
    button(root, "archive").click();
    // An archived thread stays in the state, which is why the predicate can dereference it; only
    // the selection moves on.
    ASSERT_TRUE(wait_state(
        [&](const model::state::Varnel& s) { return s.thread(thread)->archived && s.selected == other; }));
    // Asked of the server itself, since the view's state alone couldn't show that the change was
    // stored.
    EXPECT_TRUE(raw("GET", "/conversations/" + thread)["archived"].get<bool>());

    button(root, "toggle-archived").click();
    ASSERT_TRUE(
        wait_state([&](const model::state::Varnel& s) { return s.show_archived && s.selected == thread; }));
    ASSERT_TRUE(drawn_with(root, "archive", "Restore"));
    button(root, "archive").click();
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) { return !s.thread(thread)->archived; }));
    // Flipped back only after the restore has arrived: the thread must count as unarchived when
    // the archived ones are hidden again.
    button(root, "toggle-archived").click();

    // A rename opened and given up in between must not get in the way of deleting. start_rename
    // also selects its thread, as RenamingAnotherThreadDropsTheFirstEditUnsent checks, so the
    // clicks that follow act on this one.
    root.start_rename(thread);
    root.finish_rename(false);
    ASSERT_TRUE(drawn_with(root, "delete", "Delete"));
    button(root, "delete").click();
    ASSERT_TRUE(drawn_with(root, "delete", "Delete for good?"));
    EXPECT_NE(shown(thread), nullptr); // nothing sent yet
    button(root, "delete").click();
    ASSERT_TRUE(wait_state(
        [&](const model::state::Varnel& s) { return s.thread(thread) == nullptr && s.selected == other; }));
    // The armed confirmation goes with its thread; left set, it would name a thread that is no
    // longer there.
    EXPECT_FALSE(root.state().confirm_delete);
}

TEST_F(LiveRoot, DeleteForGoodIsDeleteAgainAfterItsWaitAndWhenTheThreadIsLeft) {
    // 300 ms is short enough to wait out in the test. It also limits the steps that need Delete
    // still armed: those run right after the click, with no event handled in between.
    delete_disarm_after_ = std::chrono::milliseconds(300);
    start_server();
    const std::string other = say("the other one");
    const std::string thread = say("a thread to keep");
    shell::RootView& root = open_view();
    ASSERT_TRUE(wait_state(
        [&](const model::state::Varnel& s) { return s.threads.size() == 2 && s.selected == thread; }));
    ASSERT_TRUE(drawn_with(root, "delete", "Delete"));

    // No second click: the confirmation lapses, and a later click only arms it again.
    button(root, "delete").click();
    EXPECT_EQ(root.state().confirm_delete, thread);
    // Nothing is clicked and no thread is chosen here, so only the elapsed wait can clear the
    // confirmation.
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) { return !s.confirm_delete; }));
    ASSERT_TRUE(drawn_with(root, "delete", "Delete"));

    // Leaving the thread disarms it (the clicks below come before its wait can lapse: no event is handled in
    // between); back in it, Delete asks again.
    const auto open = [&](const std::string& id) {
        // Calls row_clicked by name through the meta-object, so the row needn't be found on
        // screen. The sidebar lives in the calling thread, so the call is direct and the state can
        // be checked as soon as it returns.
        QMetaObject::invokeMethod(root.findChild<QWidget*>("sidebar"), "row_clicked",
                                  Q_ARG(QString, QString::fromStdString(id)));
    };
    button(root, "delete").click();
    EXPECT_EQ(root.state().confirm_delete, thread);
    open(other);
    EXPECT_EQ(root.state().selected, other);
    EXPECT_FALSE(root.state().confirm_delete);
    open(thread);
    ASSERT_TRUE(drawn_with(root, "delete", "Delete"));
    EXPECT_NE(shown(thread), nullptr) << "never deleted";
}

// Both entries are used on a thread that isn't the open one. Delete selects its thread and arms it
// there, while Archive leaves the selection alone.
TEST_F(LiveRoot, TheRowMenuArmsDeleteAndArchivesWithoutOpening) {
    start_server();
    const std::string first = say("first");
    const std::string open = say("open one");
    shell::RootView& root = open_view();
    ASSERT_TRUE(wait_state(
        [&](const model::state::Varnel& s) { return s.threads.size() == 2 && s.selected == open; }));
    // Asks for a row's menu and polls until it is in the tree, as it may come after the call
    // returns. It is found by name alone, whichever row it belongs to.
    const auto menu_for = [&](const std::string& id) {
        QMetaObject::invokeMethod(root.findChild<QWidget*>("sidebar"), "menu_requested",
                                  Q_ARG(QString, QString::fromStdString(id)), Q_ARG(QPoint, QPoint(10, 10)));
        // Assigned inside the predicate, so the pointer that ended the poll is the one returned;
        // null when no menu appears within 5 s.
        QMenu* menu = nullptr;
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return (menu = root.findChild<QMenu*>("row-menu")) != nullptr; }, 5000));
        return menu;
    };
    QMenu* menu = menu_for(first);
    ASSERT_NE(menu, nullptr);
    menu->findChild<QAction*>("menu-delete")->trigger();
    // trigger() runs the action but doesn't close the popup, as a click on the entry would, so the
    // menu is closed by hand.
    menu->close();
    EXPECT_EQ(root.state().selected, first);
    EXPECT_EQ(root.state().confirm_delete, first);
    ASSERT_TRUE(drawn_with(root, "delete", "Delete for good?"));

    // Archived from the menu of a thread that is not open: the open one stays.
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.findChild<QMenu*>("row-menu") == nullptr; }, 5000));
    // Asked for only now that the first menu has left the tree; otherwise menu_for could find that
    // one and the action would go to the wrong thread.
    menu = menu_for(open);
    ASSERT_NE(menu, nullptr);
    menu->findChild<QAction*>("menu-archive")->trigger();
    menu->close();
    EXPECT_FALSE(root.state().confirm_delete); // any action disarms Delete
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) { return s.thread(open)->archived; }));
    EXPECT_EQ(root.state().selected, first);
}

TEST_F(LiveRoot, RenameCommitsOnEnterOrLeavingAndCancelsOnEscape) {
    start_server();
    const std::string thread = say("name me");
    shell::RootView& root = open_view();
    // Waits for a title too: one that arrived after the field was filled would make the field and
    // the thread differ in the comparison below.
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) {
        return s.selected == thread && !s.thread(thread)->title.empty();
    }));

    // Looked up at each use, since every start_rename may bring a new field and a kept pointer
    // could outlive its own.
    const auto field = [&] { return root.findChild<QLineEdit*>("rename-field"); };
    root.start_rename(thread);
    ASSERT_NE(field(), nullptr);
    EXPECT_EQ(field()->text().toStdString(), model::thread::title(*shown(thread)));
    // The spaces round the name are there to be trimmed: "  Errands  " has to be stored as
    // "Errands".
    field()->setText("  Errands  ");
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(shown(thread)->title, "Errands"); // at once, before the server answers
    // The view shows the new title before any answer, so it proves nothing about the request; the
    // server is polled until it holds the name as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return raw("GET", "/conversations/" + thread)["title"] == "Errands"; },
                                server_wait_ms));

    root.start_rename(thread);
    field()->setText("Not this");
    // Taking the field away also takes its focus, and losing the focus commits. A cancelled edit
    // must not be sent by that second way.
    QTest::keyClick(field(), Qt::Key_Escape);
    EXPECT_EQ(root.state().rename, std::nullopt);
    EXPECT_EQ(shown(thread)->title, "Errands");

    root.start_rename(thread);
    field()->setText("Left behind");
    // finish_rename isn't called here and no key is pressed: leaving the field has to commit by
    // itself.
    root.findChild<QWidget*>("conversations")->setFocus(); // the field loses the focus
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return raw("GET", "/conversations/" + thread)["title"] == "Left behind"; }, server_wait_ms));
}

// The second start_rename takes the field, and with it the focus, from the first edit. Unlike a
// plain loss of focus, this must not commit what was typed.
TEST_F(LiveRoot, RenamingAnotherThreadDropsTheFirstEditUnsent) {
    start_server();
    const std::string a = say("thread a");
    const std::string b = say("thread b");
    shell::RootView& root = open_view();
    // The server titles new threads a moment after their first message, the title step's own words last.
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) {
        // Compares the exact words. A wait for just any title could end at an earlier one, and the
        // server's next title would then look like a change made by the dropped edit.
        const auto titled = [&](const std::string& id, std::string_view title) {
            return std::ranges::any_of(s.threads,
                                       [&](const auto& t) { return t.id == id && t.title == title; });
        };
        return titled(a, "Thread a") && titled(b, "Thread b");
    }));
    const std::string a_title = shown(a)->title;
    root.start_rename(a);
    root.findChild<QLineEdit*>("rename-field")->setText("Edited but dropped");
    root.start_rename(b);
    // Lets queued events run, so that a late commit from the first field would come before the
    // checks and not after them.
    QCoreApplication::processEvents();
    EXPECT_EQ(root.state().rename, b);
    EXPECT_EQ(root.state().selected, b);
    EXPECT_EQ(shown(a)->title, a_title);
    // Found only after the switch, so that it is the field for b; the check on its text confirms
    // this.
    auto* field = root.findChild<QLineEdit*>("rename-field");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text().toStdString(), model::thread::title(*shown(b)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 5000));
    QTest::keyClick(field, Qt::Key_Escape);
    // Asked last, when a rename sent by mistake has had the most time to reach the server.
    EXPECT_EQ(raw("GET", "/conversations/" + a)["title"], a_title);
}

TEST_F(LiveRoot, DraftsAreSentOrDiscardedAndRunningTurnsCancelled) {
    start_server();
    shell::RootView& root = open_view();
    // The drafts below are recorded while the view is open, so they can reach it only through the
    // feed; it has to be live first.
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) {
        return s.status.state == model::state::Connection::State::Live;
    }));
    // A fixed id, so the test can look for this capture without knowing which thread it lands in.
    const std::string kept = "00000001-0000-4000-8000-000000000001";
    record_draft(kept);
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) {
        return std::ranges::any_of(
            s.threads, [&](const auto& t) { return reply_status(&t, kept) == api::ReplyStatus::draft; });
    }));
    // true sends the draft and false discards it.
    root.draft(kept, true);
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) {
        return std::ranges::any_of(
            s.threads, [&](const auto& t) { return reply_status(&t, kept) == api::ReplyStatus::done; });
    }));

    const std::string dropped = "00000002-0000-4000-8000-000000000002";
    record_draft(dropped);
    std::string thread;
    // The thread's id is noted while its draft is still there: the discard that follows would
    // leave no capture to find the thread by.
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) {
        for (const auto& t : s.threads) {
            if (reply_status(&t, dropped) == api::ReplyStatus::draft) {
                thread = t.id;
            }
        }
        return !thread.empty();
    }));
    root.draft(dropped, false);
    // Discarding this draft must take its whole thread out of the state, not merely change a
    // status.
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) { return s.thread(thread) == nullptr; }));

    const std::string pondering = say("think it over");
    std::string running;
    // Only a turn still under way can be cancelled, so the capture is caught while its reply is
    // pending. The check for an empty list comes before back(), which needs at least one element.
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) {
        const auto* t = s.thread(pondering);
        if (t != nullptr && !t->captures.empty() &&
            t->captures.back().reply_status == api::ReplyStatus::pending) {
            running = t->captures.back().id;
        }
        return !running.empty();
    }));
    // true cancels the message; false, used in the test of failures, tries it again.
    root.waiting(running, true);
    EXPECT_TRUE(wait_state([&](const model::state::Varnel& s) {
        return reply_status(s.thread(pondering), running) == api::ReplyStatus::cancelled;
    }));
    EXPECT_EQ(error_line(root), "");
}

TEST_F(LiveRoot, FailuresShowTheirLineAndAFailedRenameKeepsTheStoredTitle) {
    start_server();
    const std::string thread = say("soon unreachable");
    shell::RootView& root = open_view();
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) { return s.selected == thread; }));
    // Only serves to form requests that will fail once the server is stopped, so its reply status
    // doesn't matter.
    const std::string capture = shown(thread)->captures.front().id;

    // A well-formed id that no capture has. The server is still running here, so this failure is
    // its refusal and not a lost connection like those below.
    root.waiting("00000000-0000-4000-8000-00000000dead", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return error_line(root).startsWith("Couldn't retry the message: "); },
                                server_wait_ms));

    stop_server();
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) {
        return s.status.state == model::state::Connection::State::Offline;
    }));
    // Read once the server is gone: the title it gives a new thread a moment after its first message can't
    // change it any more.
    const std::string stored = shown(thread)->title;
    // One action and the fixed start of its line; the reason after the colon is left open. No two
    // starts are alike, so the line left by one case can't satisfy the wait of the next.
    struct Case {
        std::function<void()> act;
        QString line;
    };
    const std::vector<Case> cases{
        {[&] { root.act(thread, model::state::Action::Archive); }, "Couldn't update the thread: "},
        {[&] { root.draft(capture, true); }, "Couldn't update the draft: "},
        {[&] { root.waiting(capture, true); }, "Couldn't cancel the message: "},
        {[&] {
             root.start_rename(thread);
             root.findChild<QLineEdit*>("rename-field")->setText("Never stored");
             root.finish_rename(true);
         },
         "Couldn't rename the thread: "},
    };
    for (const auto& c : cases) {
        c.act();
        EXPECT_TRUE(QTest::qWaitFor([&] { return error_line(root).startsWith(c.line); }, server_wait_ms))
            << c.line.toStdString() << " / " << error_line(root).toStdString();
    }
    // The title the server never stored is not left in the list.
    EXPECT_EQ(shown(thread)->title, stored);
}

// The agent line names the agent's own reference, long and without spaces: the thread's header still narrows
// to the least a pane of the split may have, the line cut to what fits, so the thread beside a review drawer
// can be narrowed.
TEST_F(LiveRoot, TheThreadHeaderNarrowsPastALongAgentLine) {
    start_server();
    const std::string thread = say("a thread with an agent line");
    shell::RootView& root = open_view();
    auto* line = root.findChild<pieces::ElidedLabel*>("thread-subtitle");
    ASSERT_NE(line, nullptr);
    // An empty line would have no width, and the comparisons below would say nothing, so the text
    // is awaited along with the selection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return root.state().selected == thread && !line->text().isEmpty(); },
                                server_wait_ms));
    const QString full = line->text();
    const auto* header = root.findChild<QWidget*>("conversation-header");
    ASSERT_NE(header, nullptr);
    // A plain QLabel without word wrap asks for the width of its whole text as its minimum; a
    // header held open by the line would fail here.
    EXPECT_LT(header->minimumSizeHint().width(), line->fontMetrics().horizontalAdvance(full))
        << full.toStdString();
    EXPECT_LE(header->minimumSizeHint().width(), 320);
    // Half the measured width can't hold the whole text in whatever font the test runs with, so a
    // cut is certain.
    line->resize(line->fontMetrics().horizontalAdvance(full) / 2, line->height());
    EXPECT_EQ(line->text(), full) << "the whole line stays its text";
    EXPECT_TRUE(line->shown().endsWith(QChar(0x2026))) << line->shown().toStdString();
}

TEST_F(LiveRoot, TheDrawerFollowsItsThreadAndGoesWithItsDeletion) {
    start_server();
    const std::string other = say("the other one");
    const std::string thread = say("a thread to hand off");
    shell::RootView& root = open_view();
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) { return s.selected == thread; }));
    // The header's buttons act on the thread it shows: wait until it shows this one, by its title as the
    // view has it now (the server may title it meanwhile).
    const auto header_shows = [&](const std::string& id) {
        // Read anew at each poll, so a title that arrives during the wait changes both sides of
        // the comparison.
        const api::Conversation* open = shown(id);
        return open != nullptr && root.state().selected == id &&
               root.findChild<pieces::ElidedLabel*>("thread-title")->shown() ==
                   QString::fromStdString(model::thread::title(*open));
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return header_shows(thread); }, server_wait_ms));
    ASSERT_TRUE(drawn_with(root, "handoff", "Hand off"));
    EXPECT_FALSE(root.state().handoff_for);
    button(root, "handoff").click();
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) { return s.handoff_for == thread; }));
    // A QPointer turns null when its object is destroyed, which is how the end of the test sees
    // the drawer go.
    QPointer<handoff::ReviewDrawer> drawer = root.handoff_drawer(thread);
    ASSERT_TRUE(drawer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawer->isVisible(); }, server_wait_ms));

    // Another thread chosen: the drawer closes and stays, with what it holds, for the next Hand off.
    auto* list = root.findChild<sidebar::ThreadList*>("conversations");
    // Emits what a click on the row would, so the row needn't be found.
    emit list->row_clicked(QString::fromStdString(other));
    ASSERT_TRUE(
        wait_state([&](const model::state::Varnel& s) { return s.selected == other && !s.handoff_for; }));
    // Polled apart from the state, since the drawer may still be on screen when handoff_for is
    // already cleared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !drawer->isVisible(); }, server_wait_ms));
    emit list->row_clicked(QString::fromStdString(thread));
    ASSERT_TRUE(QTest::qWaitFor([&] { return header_shows(thread); }, server_wait_ms));
    button(root, "handoff").click();
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) { return s.handoff_for == thread; }));
    EXPECT_EQ(root.handoff_drawer(thread), drawer.data()) << "the thread's drawer is reused";

    // Deleting the thread closes its drawer and drops it.
    button(root, "delete").click();
    // The first click arms and this one sends. No event is handled between them, so the
    // confirmation can't lapse.
    button(root, "delete").click();
    ASSERT_TRUE(
        wait_state([&](const model::state::Varnel& s) { return s.selected == other && !s.handoff_for; }));
    // The view forgets the drawer first, while the widget itself may be destroyed a little later;
    // the wait on the QPointer covers that second step.
    EXPECT_EQ(root.handoff_drawer(thread), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawer.isNull(); }, server_wait_ms));
    // An id without a thread must not be kept as the one being handed off.
    root.open_handoff("no such thread");
    EXPECT_FALSE(root.state().handoff_for);
}

} // namespace
} // namespace varnel_desktop::view::testing
