// The root view against the real server: it connects, lists the week's threads newest first, follows the
// feed, keeps a valid selection as threads leave, and goes Offline and Live again across a restart.

#include "view/sidebar/sidebar_view.hpp"
#include "view/tests/live_root.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QSplitter>
#include <QTextBrowser>

namespace varnel_desktop::view::testing {
namespace {

std::vector<std::string> listed_rows(shell::RootView& root) {
    std::vector<std::string> ids;
    for (const auto& row : root.findChild<sidebar::ThreadList*>("conversations")->model_rows().rows()) {
        ids.push_back(row.id);
    }
    return ids;
}

std::vector<std::string> thread_ids(const model::state::Varnel& state) {
    std::vector<std::string> ids;
    for (const auto& thread : state.threads) {
        ids.push_back(thread.id);
    }
    return ids;
}

QString status_text(shell::RootView& root) {
    return root.findChild<QLabel*>("connection-status")->text();
}

bool replied(const api::Conversation* thread, const std::string& reply) {
    return thread != nullptr && std::ranges::any_of(thread->captures, [&](const api::Capture& c) {
               return c.reply == reply && c.reply_status == api::ReplyStatus::done;
           });
}

TEST_F(LiveRoot, ConnectsAndFollowsTheFeedWithTheListNewestFirst) {
    start_server();
    const std::string older = say("first thread");
    const std::string newer = say("second thread");
    shell::RootView& root = open_view();
    ASSERT_TRUE(wait_state(
        [&](const model::state::Varnel& s) { return replied(s.thread(newer), "echo: second thread"); }));
    EXPECT_EQ(root.state().status.state, model::state::Connection::State::Live);
    EXPECT_TRUE(QTest::qWaitFor([&] { return status_text(root) == "Live"; }, server_wait_ms));
    EXPECT_EQ(thread_ids(root.state()), (std::vector<std::string>{newer, older}));
    EXPECT_EQ(root.state().selected, newer);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return listed_rows(root) == thread_ids(root.state()); }, server_wait_ms));

    // A reply in the older thread moves it to the top, and the open thread's turns show it.
    say("once more", older);
    ASSERT_TRUE(wait_state(
        [&](const model::state::Varnel& s) { return replied(s.thread(older), "echo: once more"); }));
    EXPECT_EQ(thread_ids(root.state()), (std::vector<std::string>{older, newer}));
    EXPECT_EQ(root.state().selected, newer);
    root.start_rename(older); // opens it
    root.finish_rename(false);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            auto* reply = root.findChild<QTextBrowser*>(
                QString::fromStdString("reply-" + shown(older)->captures.back().id));
            return reply != nullptr && reply->toPlainText() == "echo: once more";
        },
        server_wait_ms));

    // A title changed elsewhere arrives as a thread change.
    raw("PATCH", "/conversations/" + older, nlohmann::json{{"title", "From the phone"}}.dump());
    ASSERT_TRUE(wait_state(
        [&](const model::state::Varnel& s) { return s.thread(older)->title == "From the phone"; }));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return root.findChild<QLabel*>("thread-title")->text() == "From the phone"; }, server_wait_ms));
}

TEST_F(LiveRoot, TheSelectionStaysValidWhenTheOpenThreadIsArchivedOrDeleted) {
    start_server();
    const std::string a = say("thread a");
    const std::string b = say("thread b");
    const std::string c = say("thread c");
    shell::RootView& root = open_view();
    ASSERT_TRUE(
        wait_state([&](const model::state::Varnel& s) { return s.threads.size() == 3 && s.selected == c; }));

    raw("POST", "/conversations/" + c + "/archive");
    // Drawn leaving first, then gone from the active list.
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) { return s.leaving.contains(c); }));
    ASSERT_TRUE(
        wait_state([&](const model::state::Varnel& s) { return s.leaving.empty() && s.selected == b; }));
    EXPECT_TRUE(shown(c)->archived);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return listed_rows(root) == std::vector<std::string>{b, a};
        },
        server_wait_ms));

    raw("DELETE", "/conversations/" + b);
    ASSERT_TRUE(
        wait_state([&](const model::state::Varnel& s) { return s.thread(b) == nullptr && s.selected == a; }));
    raw("DELETE", "/conversations/" + a);
    ASSERT_TRUE(
        wait_state([&](const model::state::Varnel& s) { return s.thread(a) == nullptr && !s.selected; }));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return root.findChild<QAbstractButton*>("toggle-archived")->text() == "Archived (1)"; },
        server_wait_ms));
}

TEST_F(LiveRoot, GoesOfflineWhenTheServerStopsAndLiveAgainWhenItIsBack) {
    start_server();
    const std::string thread = say("still here");
    shell::RootView& root = open_view();
    // Live comes with the feed's connection; the thread is chosen once its first snapshot is in.
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) {
        return s.status.state == model::state::Connection::State::Live && s.selected == thread;
    }));
    stop_server();
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) {
        return s.status.state == model::state::Connection::State::Offline;
    }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return status_text(root).startsWith("Offline: "); }, server_wait_ms));
    EXPECT_EQ(root.state().selected, thread); // the list stays as it was
    start_server();
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) {
        return s.status.state == model::state::Connection::State::Live;
    }));
    say("back again", thread);
    EXPECT_TRUE(wait_state(
        [&](const model::state::Varnel& s) { return replied(s.thread(thread), "echo: back again"); }));
}

TEST_F(LiveRoot, TheSplitWidthIsStoredOnceTheDragIsOver) {
    url_.emplace("VARNEL_URL", "http://127.0.0.1:9");
    int saves = 0;
    prefs_->observe([&] { ++saves; });
    shell::RootView& root = open_view(std::chrono::milliseconds(200));
    auto* split = root.findChild<QSplitter*>("layout");
    ASSERT_TRUE(QTest::qWaitFor([&] { return split->sizes().value(0) == 300; }, server_wait_ms));
    // A drag of the divider, as the mouse makes it.
    QWidget* handle = split->handle(1);
    const auto send = [&](QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons held) {
        const QPointF local(0, 10);
        const QPointF global = handle->mapToGlobal(QPointF(0, 10)) + QPointF(x, 0);
        QMouseEvent event(type, local, global, button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, 0, Qt::LeftButton, Qt::LeftButton);
    for (const int x : {20, 40, 60, 80, 400}) {
        send(QEvent::MouseMove, x, Qt::NoButton, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    send(QEvent::MouseButtonRelease, 400, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(saves, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return saves == 1; }, server_wait_ms));
    EXPECT_EQ(prefs_->get().sidebar_width, 600.0F);
    EXPECT_EQ(root.state().sidebar_width, 600.0F);
}

TEST_F(LiveRoot, ReadsWhereNewThreadsGoFromAServerWithAFixedAgent) {
    start_server();
    open_view();
    EXPECT_TRUE(wait_state([](const model::state::Varnel& s) {
        return s.new_threads_to == model::state::NewThreads{"Echo (test)", true};
    }));
}

} // namespace
} // namespace varnel_desktop::view::testing
