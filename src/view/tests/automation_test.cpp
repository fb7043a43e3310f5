// The real app under `--ui-automation` on the offscreen screens, against the real server: text typed into
// the composer as a person types it, keys pressed where the focus is (shortcuts included) and the window
// resized, each seen in what the app then shows or sends.

#include "view/tests/live_app.hpp"

#include <QTest>

namespace varnel_desktop::view::testing {
namespace {

class Automated : public LiveApp {
protected:
    void SetUp() override {
        thread_ = start_server({"Water the plants"}).at(0);
        start_app();
    }

    std::string thread_;
};

TEST_F(Automated, TypedTextReplacesWhatTheInputHeldAndEnterSendsIt) {
    // Spaces inside and at the end are the text's own; letters outside ASCII and outside the BMP are typed
    // too.
    const QString typed = QString::fromUtf8("Caf\u00e9  at 9 \U0001F44B ");
    const QJsonObject first = app_->send("type composer " + typed);
    EXPECT_EQ(first["ok"], true) << first["error"].toString().toStdString();
    EXPECT_EQ(first["text"].toString(), typed);
    EXPECT_EQ(app_->send("type composer and the ferns")["text"].toString(), "and the ferns");
    EXPECT_EQ(text_of(app_->send("dump"), QStringLiteral("composer")), "and the ferns");

    // Enter on the composer sends it: the thread gets a second turn and the text area is emptied.
    EXPECT_EQ(app_->send("key composer Enter")["ok"], true);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto thread = request("GET", "/conversations/" + thread_);
            const auto& captures = thread["captures"];
            return captures.is_array() && captures.size() == 2 &&
                   std::ranges::any_of(
                       captures, [](const nlohmann::json& c) { return c["transcript"] == "and the ferns"; });
        },
        app_wait_ms));
    EXPECT_EQ(text_of(app_->send("dump"), QStringLiteral("composer")), "");
}

TEST_F(Automated, KeysGoWhereTheFocusIsAndShortcutsWorkFromThere) {
    ASSERT_EQ(app_->send("type composer x")["ok"], true);
    // Tab leaves the text area for "Send"; Shift+Tab comes back.
    EXPECT_EQ(app_->send("key composer Tab")["focus"], "send");
    EXPECT_EQ(app_->send("key - Shift+Tab")["focus"], "composer");

    // Ctrl+B, pressed with the focus in the composer, hides the sidebar and shows it again.
    EXPECT_EQ(app_->send("key - Ctrl+B")["ok"], true);
    EXPECT_FALSE(
        shown(app_->dump_until([](const QJsonObject& d) { return !shown(d, "sidebar"); }), "sidebar"));
    EXPECT_EQ(app_->send("key - Ctrl+B")["ok"], true);
    EXPECT_TRUE(shown(app_->dump_until([](const QJsonObject& d) { return shown(d, "sidebar"); }), "sidebar"));

    // Escape closes Settings.
    EXPECT_EQ(app_->send("click varnel::OpenSettings")["ok"], true);
    ASSERT_TRUE(
        shown(app_->dump_until([](const QJsonObject& d) { return shown(d, "settings"); }), "settings"));
    EXPECT_EQ(app_->send("key - Escape")["ok"], true);
    EXPECT_FALSE(
        shown(app_->dump_until([](const QJsonObject& d) { return !shown(d, "settings"); }), "settings"));
}

TEST_F(Automated, TheWindowIsResizedInItsOwnPixelsButNoSmallerThanItsMinimum) {
    struct Case {
        const char* command;
        int width;
        int height;
    };
    for (const Case& c : {Case{"resize 620 400", 620, 400}, Case{"resize 900 640", 900, 640},
                          Case{"resize 300 200", 620, 400}}) {
        const QJsonObject answer = app_->send(QString::fromLatin1(c.command));
        EXPECT_EQ(answer["width"].toInt(), c.width) << c.command;
        EXPECT_EQ(answer["height"].toInt(), c.height) << c.command;
        const QJsonObject dump = app_->dump_until([&](const QJsonObject& d) {
            const auto window = box_of(d, "main-window");
            return window && window->width == c.width && window->height == c.height;
        });
        const auto window = box_of(dump, "main-window");
        ASSERT_TRUE(window);
        EXPECT_EQ(window->width, c.width) << c.command;
        EXPECT_EQ(window->height, c.height) << c.command;
    }
}

TEST_F(Automated, CommandsThatCannotBeCarriedOutSayWhy) {
    struct Case {
        const char* command;
        const char* error;
    };
    for (const Case& c : {
             Case{"type thread-title hello", "thread-title is not a text input"},
             Case{"type no-such-input hello", "no widget is named no-such-input"},
             Case{"key composer NoSuchKey", "not one key: NoSuchKey"},
             Case{"key composer Ctrl+K,Ctrl+C", "not one key: Ctrl+K,Ctrl+C"},
             Case{"key no-such-widget Enter", "no widget is named no-such-widget"},
             Case{"resize wide 400", "not a size: wide 400"},
             Case{"resize 0 400", "not a size: 0 400"},
         }) {
        const QJsonObject answer = app_->send(QString::fromLatin1(c.command));
        EXPECT_EQ(answer["ok"], false) << c.command;
        EXPECT_EQ(answer["error"].toString(), c.error) << c.command;
    }
    // Nothing of them reached the composer.
    EXPECT_EQ(text_of(app_->send("dump"), QStringLiteral("composer")), "");
}

} // namespace
} // namespace varnel_desktop::view::testing
