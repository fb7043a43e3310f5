// The review drawer in the real app under `--ui-automation`, against the real server and the T3 Code double:
// Hand off opens the drawer on the open thread, the reviewer edits the title, chooses the target and the
// project and starts the task, and "Open in T3 Code" is offered only for a link to T3's own thread page; the
// drawer sits beside the thread in a wide window and below it in a narrow one, and a drag of the divider, not
// a step control, stores its width. The server keeps T3 credentials in the Secret Service, so this runs
// inside tests/support/private_keyring.sh.

#include "tests/support/built_paths.hpp"
#include "tests/support/fake_t3.hpp"
#include "tests/support/private_keyring.hpp"
#include "view/tests/live_app.hpp"

#include <QJsonArray>
#include <QTest>
#include <cmath>
#include <fstream>

namespace varnel_desktop::view::testing {
namespace {

using nlohmann::json;

class HandoffLive : public LiveApp {
protected:
    void SetUp() override {
        if (!varnel_test::inside_private_keyring()) {
            GTEST_SKIP() << varnel_test::outside_private_keyring;
        }
        t3_.projects(
            json::array({{{"id", "p-site"}, {"title", "Site"}, {"workspaceRoot", "/home/me/site"}}}));
        varnel_test::ServerProcess::Env keyring;
        varnel_test::add_keyring_env(keyring);
        threads_ = start_server({"Fix the login bug", "Tidy the footer"}, keyring);
        connection_ = request("POST", "/handoff/t3/connections",
                              json{{"name", "Studio"}, {"endpoint", t3_.endpoint()}}.dump())
                          .value("id", "");
        ASSERT_FALSE(connection_.empty());
        request("POST", "/handoff/t3/connections/" + connection_ + "/pair",
                json{{"code", t3_.mint_code()}}.dump());
    }

    // The connection goes with its credential: the keyring is shared by every test of the program.
    void TearDown() override {
        LiveApp::TearDown();
        if (!connection_.empty() && server_) {
            request("DELETE", "/handoff/t3/connections/" + connection_);
        }
    }

    QJsonObject until(const std::function<bool(const QJsonObject&)>& ready) {
        return app_->dump_until(ready);
    }
    // Each thread has a drawer of its own: only the shown one counts.
    bool enabled(const QJsonObject& dump, const QString& name) const {
        const auto widget = find_shown(dump["windows"].toArray(), name);
        return widget && (*widget)["enabled"].toBool();
    }
    QString shown_text(const QJsonObject& dump, const QString& name) const {
        const auto widget = find_shown(dump["windows"].toArray(), name);
        return widget ? (*widget)["text"].toString() : QString();
    }
    void send_ok(const QString& command) {
        const QJsonObject answer = app_->send(command);
        ASSERT_EQ(answer["ok"], true)
            << command.toStdString() << ": " << answer["error"].toString().toStdString();
    }
    // Picks the entry labelled `label` of a select through its list once the select may be used, as a user
    // would: open it, search, take the first match.
    void choose(const QString& select, const QString& label) {
        ASSERT_TRUE(enabled(until([&](const QJsonObject& d) { return enabled(d, select); }), select));
        send_ok("click " + select);
        send_ok("type " + select + "-search " + label);
        send_ok("key " + select + "-search Enter");
    }
    // The window as it is now, for a person to look at.
    void grab(const std::string& name) {
        const std::filesystem::path folder = varnel_test::built::screenshots_dir;
        std::filesystem::create_directories(folder);
        send_ok(QString::fromStdString("grab main-window " + (folder / (name + ".png")).string()));
    }
    // The preferences are written once the drag's release is handled: wait for that.
    bool until_stored(float width) const {
        return QTest::qWaitFor([&] { return stored_width() == width; }, app_wait_ms);
    }
    float stored_width() const {
        std::ifstream in(home_.path() / "config" / "Varnel" / "preferences.json");
        return json::parse(in, nullptr, false).value("handoff_width", -1.0F);
    }

    varnel_test::FakeT3 t3_;
    std::vector<std::string> threads_;
    std::string connection_;
};

TEST_F(HandoffLive, TheReviewerHandsTheOpenThreadOffToT3Code) {
    // Every answer links to T3's page of the first thread: the first launch's link is that thread's own.
    t3_.fault({{"at", "tools/call"},
               {"set", {{"result.structuredContent.link", "https://app.t3.codes/threads/p-site/thread-1"}}}});
    start_app();
    send_ok("resize 1400 900");
    send_ok("click handoff");
    QJsonObject dump = until([&](const QJsonObject& d) { return enabled(d, "handoff-title"); });
    ASSERT_TRUE(shown(dump, "t3-handoff-panel"));
    ASSERT_TRUE(shown(dump, "handoff-split")) << "a wide window puts the drawer beside the thread";
    EXPECT_EQ(shown_text(dump, "handoff-title"), "Tidy the footer");

    send_ok("type handoff-title Tidy the footer for good");
    choose("handoff-target", "Studio");
    choose("handoff-project", "Site");
    dump = until([&](const QJsonObject& d) { return enabled(d, "start-t3-task"); });
    EXPECT_EQ(shown_text(dump, "start-t3-task"), "Start in T3 Code");
    send_ok("click start-t3-task");
    dump = until([&](const QJsonObject& d) { return shown(d, "handoff-receipt-heading"); });
    EXPECT_TRUE(shown_text(dump, "handoff-receipt-heading").startsWith("Handed off to T3 Code · "));
    EXPECT_TRUE(shown_text(dump, "handoff-receipt-status").startsWith("Task thread-1 · created."));
    EXPECT_EQ(shown_text(dump, "close-t3-handoff"), "Close");
    EXPECT_TRUE(enabled(dump, "open-t3-task")) << "the link is T3's page of the new thread";
    const json launches = t3_.launches();
    ASSERT_EQ(launches.size(), 1U);
    EXPECT_EQ(launches[0].value("title", ""), "Tidy the footer for good");
    EXPECT_EQ(launches[0].value("projectId", ""), "p-site");

    // The other thread: its launch links to another thread's page, and nothing is offered to open.
    send_ok("click close-t3-handoff");
    until([&](const QJsonObject& d) { return !shown(d, "t3-handoff-panel"); });
    send_ok("click " + QString::fromStdString(threads_[0]));
    until([&](const QJsonObject& d) { return text_of(d, "thread-title") == "Fix the login bug"; });
    send_ok("click handoff");
    until([&](const QJsonObject& d) { return shown_text(d, "handoff-title") == "Fix the login bug"; });
    choose("handoff-project", "Site");
    until([&](const QJsonObject& d) { return enabled(d, "start-t3-task"); });
    send_ok("click start-t3-task");
    dump = until([&](const QJsonObject& d) { return shown(d, "handoff-receipt-heading"); });
    EXPECT_TRUE(shown_text(dump, "handoff-receipt-status").startsWith("Task thread-2 · created."));
    EXPECT_FALSE(shown(dump, "open-t3-task"));
    EXPECT_EQ(t3_.launches().size(), 2U);
}

TEST_F(HandoffLive, TheDrawerSplitsWideAndStacksNarrowStoringItsWidthOncePerDrag) {
    start_app();
    send_ok("resize 1400 900");
    send_ok("click handoff");
    QJsonObject dump = until([&](const QJsonObject& d) { return shown(d, "handoff-split"); });
    const auto drawer = box_of(dump, "handoff-drawer");
    const auto source = box_of(dump, "handoff-source");
    ASSERT_TRUE(drawer && source);
    EXPECT_EQ(drawer->width, 420) << "the default width";
    EXPECT_GE(drawer->x, source->x + source->width) << "beside the thread";
    grab("handoff-window-split");

    // The divider follows the mouse, give or take the pixels of the handle's grip.
    send_ok("drag handoff-split -80 0");
    dump =
        until([&](const QJsonObject& d) { return std::abs(box_of(d, "handoff-drawer")->width - 500) <= 3; });
    const int dragged = box_of(dump, "handoff-drawer")->width;
    ASSERT_NEAR(dragged, 500, 3);
    ASSERT_TRUE(until_stored(static_cast<float>(dragged)));
    send_ok("click widen-handoff-drawer");
    dump = until([&](const QJsonObject& d) { return box_of(d, "handoff-drawer")->width == dragged + 40; });
    EXPECT_EQ(box_of(dump, "handoff-drawer")->width, dragged + 40);
    EXPECT_EQ(stored_width(), static_cast<float>(dragged)) << "a step control stores nothing";

    send_ok("resize 760 900");
    dump =
        until([&](const QJsonObject& d) { return !shown(d, "handoff-split") && shown(d, "handoff-drawer"); });
    const auto below = box_of(dump, "handoff-drawer");
    const auto above = box_of(dump, "handoff-source");
    ASSERT_TRUE(below && above);
    EXPECT_GE(below->y, above->y + above->height) << "a narrow window puts the drawer under the thread";
    EXPECT_EQ(below->width, above->width);
    grab("handoff-window-stacked");

    // Escape inside the drawer closes it; the thread takes the whole area again.
    send_ok("key handoff-title Escape");
    dump = until([&](const QJsonObject& d) { return !shown(d, "t3-handoff-panel"); });
    EXPECT_FALSE(shown(dump, "handoff-drawer"));
    EXPECT_EQ(stored_width(), static_cast<float>(dragged));
}

} // namespace
} // namespace varnel_desktop::view::testing
