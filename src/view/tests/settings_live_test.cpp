// The Settings screen in the real app under `--ui-automation`, against the real server and the background
// agent the app starts, with the device simulator as a watch on the home network: the pages by click and by
// key, Escape, a whole pairing through the pairing panel, and a paired device removed in two clicks.

#include "tests/support/device/home_routes.hpp"
#include "tests/support/free_port.hpp"
#include "view/tests/live_app.hpp"

#include <QJsonArray>
#include <QJsonDocument>

namespace varnel_desktop::view::testing {
namespace {

// Drives the Settings window by sending commands to the running app and judges the result from
// JSON dumps of its widgets. A page is known by its index, which finds both the page's widget here
// and its list entry below. Commands are followed by a wait for a dump that meets a condition, and
// the checks then read that dump. The pairing test plays two sides in turn: clicks in the app, and
// a simulated watch calling the port that the fixture gave to the agent.
const QStringList pages{"settings-appearance", "settings-connectors", "settings-secure-relay",
                        "settings-recordings", "settings-about"};
// Must keep the same order as the pages: entry 2, settings-page-secure-relay, is expected to open
// page 2, settings-secure-relay. The tests also use bare indexes, so moving a page means changing
// those too.
const QStringList entries{"settings-page-appearance", "settings-page-connectors",
                          "settings-page-secure-relay", "settings-page-recordings", "settings-page-about"};

class SettingsLive : public LiveApp {
protected:
    void SetUp() override {
        start_server({"Water the plants"});
        // The app's agent listens for devices on a loopback port of this test's own.
        start_app(R"({"setup_hidden": true})", [this](QProcessEnvironment& env) {
            // Set in the app's environment because the app, not the test, starts the agent. The
            // pairing test points its simulated watch at the same number.
            env.insert("VARNEL_LAN_PORT", QString::number(lan_port_));
            env.insert("VARNEL_LAN_HOST", "127.0.0.1");
        });
    }

    // Waits until the page shown is `page` and no other page is.
    bool shows_page(int page) {
        // The wait hands back a dump, not a verdict, so the condition is tested again on what came
        // back.
        const QJsonObject dump = app_->dump_until([&](const QJsonObject& d) { return only_page(d) == page; });
        return only_page(dump) == page;
    }
    // Gives the index of the single page shown, -1 when there is none and -2 when there are
    // several. With pages 1 and 3 both shown, found is 1 when the loop reaches 3, so it returns
    // -2, which no caller's index can equal.
    static int only_page(const QJsonObject& dump) {
        int found = -1;
        for (int page = 0; page < pages.size(); ++page) {
            if (shown(dump, pages[page])) {
                if (found != -1) {
                    return -2;
                }
                found = page;
            }
        }
        return found;
    }
    QJsonObject until(const std::function<bool(const QJsonObject&)>& ready) {
        return app_->dump_until(ready);
    }
    // Reads the accessible name, not the text. A missing widget gives an empty string, so a
    // comparison fails with a readable message.
    QString name_of(const QJsonObject& dump, const QString& name) const {
        const auto widget = find_named(dump["windows"].toArray(), name);
        return widget ? (*widget)["accessibleName"].toString() : QString();
    }

    // Chosen while the fixture is being built, so it is ready when SetUp passes it on. GoogleTest
    // builds a new fixture for each test.
    int lan_port_ = varnel_test::free_port();
};

TEST_F(SettingsLive, EveryPageIsReachedByClickAndByKeyAndEscapeCloses) {
    ASSERT_EQ(app_->send("click varnel::OpenSettings")["ok"], true);
    ASSERT_TRUE(shows_page(0));
    // Starting from page 0, each step goes to a different page, so a click that did nothing would
    // be noticed. It ends on 0, where the key walk begins.
    for (const int page : {2, 4, 1, 3, 0}) {
        ASSERT_EQ(app_->send("click " + entries[page])["ok"], true);
        EXPECT_TRUE(shows_page(page)) << pages[page].toStdString();
    }
    // Down and Up walk the list, choosing as they go and taking the focus along, and stop at its ends.
    const auto focus_after = [&](const QString& command) { return app_->send(command)["focus"].toString(); };
    EXPECT_EQ(focus_after("key settings-page-appearance Down"), entries[1]);
    EXPECT_TRUE(shows_page(1));
    for (int page = 2; page < pages.size(); ++page) {
        EXPECT_EQ(focus_after("key - Down"), entries[page]);
        EXPECT_TRUE(shows_page(page)) << pages[page].toStdString();
    }
    // Focus is already on entry 4, so Down must leave it there and not wrap round to 0. Up then
    // gives 3, the recordings page that the Tab check looks for.
    EXPECT_EQ(focus_after("key - Down"), entries.back());
    EXPECT_TRUE(shows_page(4));
    EXPECT_EQ(focus_after("key - Up"), entries[3]);
    EXPECT_TRUE(shows_page(3));
    // Tab leaves the list for the page it shows.
    const QJsonArray into = app_->send("key - Tab")["focusPath"].toArray();
    EXPECT_TRUE(into.contains(QStringLiteral("settings-recordings")) ||
                into.contains(QStringLiteral("preferences")))
        << QJsonDocument(into).toJson().toStdString();

    ASSERT_EQ(app_->send("key - Escape")["ok"], true);
    // Both conditions must hold in one dump: Settings gone and the composer back.
    const QJsonObject closed =
        until([](const QJsonObject& d) { return !shown(d, "settings") && shown(d, "composer"); });
    EXPECT_FALSE(shown(closed, "settings"));
    EXPECT_TRUE(shown(closed, "composer"));
    // Opened again, it starts afresh on its first page.
    ASSERT_EQ(app_->send("click varnel::OpenSettings")["ok"], true);
    // Settings was closed on page 3, so showing page 0 proves the earlier choice was dropped.
    EXPECT_TRUE(shows_page(0));
    ASSERT_EQ(app_->send("click close-settings")["ok"], true);
    EXPECT_FALSE(shown(until([](const QJsonObject& d) { return !shown(d, "settings"); }), "settings"));
}

TEST_F(SettingsLive, TheConnectorsPageListsTheServersDestinations) {
    // Turns the whole group into JSON text, so a label is found however deeply it is nested. The
    // text is empty while the group is absent, which keeps the wait going.
    const auto group_text = [](const QJsonObject& d) {
        const auto group = find_named(d["windows"].toArray(), "destinations");
        return group ? QString::fromUtf8(QJsonDocument(*group).toJson()) : QString();
    };
    ASSERT_EQ(app_->send("click varnel::OpenSettings")["ok"], true);
    ASSERT_EQ(app_->send("click settings-page-connectors")["ok"], true);
    const QJsonObject listed =
        until([&](const QJsonObject& d) { return group_text(d).contains("Echo (test)"); });
    const QString text = group_text(listed);
    EXPECT_TRUE(text.contains("Echo (test)")) << text.toStdString();
    EXPECT_TRUE(text.contains("Connected")) << text.toStdString();
    EXPECT_TRUE(text.contains("replies with what it was sent")) << text.toStdString();
    EXPECT_FALSE(text.contains("Checking")) << text.toStdString();
}

TEST_F(SettingsLive, AWatchPairsThroughThePanelAndIsRemovedInTwoClicks) {
    ASSERT_EQ(app_->send("click varnel::OpenSettings")["ok"], true);
    ASSERT_EQ(app_->send("click settings-page-secure-relay")["ok"], true);
    ASSERT_TRUE(shows_page(2));
    QJsonObject dump = until([](const QJsonObject& d) { return shown(d, "pair-start"); });
    ASSERT_TRUE(shown(dump, "pair-start")) << app_->errors();
    EXPECT_TRUE(shown(dump, "paired-devices"));

    ASSERT_EQ(app_->send("click pair-start")["ok"], true);
    dump = until([](const QJsonObject& d) { return shown(d, "pair-code") && shown(d, "pair-home-address"); });
    ASSERT_TRUE(shown(dump, "pair-code")) << app_->errors();
    EXPECT_EQ(text_of(dump, "pair-home-address"), QStringLiteral("127.0.0.1:%1").arg(lan_port_));
    // The panel shows the code with spaces in it; the watch's calls use it without them.
    const std::string code = text_of(dump, "pair-code").remove(QLatin1Char(' ')).toStdString();
    ASSERT_FALSE(code.empty());

    // The check code is read from this object after the routes have run, so both must work on the
    // same watch, and it is declared first to outlive them.
    varnel_test::DeviceSim watch("Ada's Watch");
    varnel_test::HomeRoutes home(watch, lan_port_);
    ASSERT_EQ(home.hello(code).status, 200);
    ASSERT_EQ(home.reveal(code).status, 200);
    dump = until([](const QJsonObject& d) { return shown(d, "pair-match"); });
    ASSERT_TRUE(shown(dump, "pair-match")) << app_->errors();
    ASSERT_TRUE(watch.check_code());
    const std::string& check = *watch.check_code();
    // The same widget now carries the check code, in two groups of three: 482913 would read "4 8 2
    // 9 1 3".
    EXPECT_EQ(name_of(dump, "pair-code").toStdString(),
              check.substr(0, 1) + " " + check.substr(1, 1) + " " + check.substr(2, 1) + "   " +
                  check.substr(3, 1) + " " + check.substr(4, 1) + " " + check.substr(5, 1));
    // The match is confirmed in the app before the watch asks for its result.
    ASSERT_EQ(app_->send("click pair-match")["ok"], true);
    ASSERT_EQ(home.result(code).status, 200);
    dump = until([](const QJsonObject& d) { return shown(d, "pair-paired"); });
    ASSERT_TRUE(shown(dump, "pair-paired")) << app_->errors();
    EXPECT_EQ(text_of(dump, "pair-paired"),
              "Ada's Watch is paired. It can reach this computer on your home network.");
    // Shows that the pairing carries requests, which gives the refusal at the end its meaning.
    const auto answered = home.forward({.method = "GET", .path = "/health"});
    ASSERT_TRUE(answered && answered->status == 200);

    // The button's name ends in the device's id, so it finds this watch's own row.
    const QString remove = QStringLiteral("remove-") + QString::fromStdString(watch.device_id());
    dump = until([&](const QJsonObject& d) { return shown(d, remove); });
    EXPECT_EQ(text_of(dump, remove), "Remove");
    ASSERT_EQ(app_->send("click pair-done")["ok"], true);
    EXPECT_TRUE(shown(until([](const QJsonObject& d) { return shown(d, "pair-start"); }), "pair-start"));

    // The first click only asks; the device stays paired.
    ASSERT_EQ(app_->send("click " + remove)["ok"], true);
    dump = until([&](const QJsonObject& d) { return text_of(d, remove) == "Remove for good?"; });
    EXPECT_EQ(text_of(dump, remove), "Remove for good?");
    const auto still = home.forward({.method = "GET", .path = "/health"});
    ASSERT_TRUE(still && still->status == 200);
    // The second removes it from the agent, whose next state takes the row away.
    ASSERT_EQ(app_->send("click " + remove)["ok"], true);
    // Waiting for the row to go comes before the last request, which could otherwise reach the
    // agent before the removal.
    dump = until([&](const QJsonObject& d) { return !shown(d, remove); });
    EXPECT_FALSE(shown(dump, remove));
    const auto refused = home.forward({.method = "GET", .path = "/health"});
    // Either no answer at all or a status other than 200 counts as refused.
    EXPECT_FALSE(refused && refused->status == 200);
}

} // namespace
} // namespace varnel_desktop::view::testing
