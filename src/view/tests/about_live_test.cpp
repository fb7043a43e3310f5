// The Appearance and About pages in the real app under `--ui-automation`, with a fake desktop portal on a
// private session bus and a fake background agent on the app's control socket: a theme family and a mode are
// stored and change the window's colours at once, System follows the portal, About shows this build, and
// every update state the agent publishes is drawn as its row, whose buttons reach the agent.

#include "platform/build_info.hpp"
#include "relay/relay_state.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_agent_socket.hpp"
#include "tests/support/fake_portal.hpp"
#include "view/tests/live_app.hpp"

#include <QImage>
#include <QRegularExpression>
#include <fstream>

namespace varnel_desktop::view::testing {
namespace {

using S = relay::UpdateStatus;

std::string state_line(S status, std::string running = "") {
    relay::RelayState state;
    state.update = {.running = std::move(running), .status = std::move(status)};
    return relay::write_line(state);
}

class AboutLive : public LiveApp {
protected:
    void start(const std::string& preferences) {
        start_server({"Water the plants"});
        std::filesystem::create_directories(home_.path() / "config" / "Varnel");
        agent_.emplace(home_.path() / "config" / "Varnel" / "agent.sock", state_line({S::Idle{}}));
        ASSERT_TRUE(agent_->listening());
        start_app(preferences, [this](QProcessEnvironment& env) {
            env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(portal_.address()));
        });
        ASSERT_EQ(app_->send("click varnel::OpenSettings")["ok"], true);
    }

    QJsonObject until(const std::function<bool(const QJsonObject&)>& ready) {
        return app_->dump_until(ready);
    }
    nlohmann::json saved_prefs() const {
        std::ifstream in(home_.path() / "config" / "Varnel" / "preferences.json");
        return nlohmann::json::parse(in, nullptr, false);
    }
    bool saved(const std::string& key, const nlohmann::json& value) {
        return varnel_test::eventually([&] {
            const auto prefs = saved_prefs();
            return prefs.is_object() && prefs.contains(key) && prefs[key] == value;
        });
    }
    // The colour the window is drawn in now at a point of the widget `name`: from its bottom-right corner
    // inwards by `inset` (the page's empty corner), or, with a negative inset, from its left edge halfway
    // down.
    QRgb colour_at(const QString& name, int inset) {
        const QJsonObject dump = until([&](const QJsonObject& d) { return shown(d, name); });
        const auto box = box_of(dump, name);
        const auto png = home_.path() / "window.png";
        if (!box || app_->send(QString::fromStdString("grab main-window " + png.string()))["ok"] != true) {
            return 0;
        }
        const QImage image(QString::fromStdString(png.string()));
        return inset >= 0 ? image.pixel(box->x + box->width - inset, box->y + box->height - inset)
                          : image.pixel(box->x - inset, box->y + box->height / 2);
    }
    QRgb corner() { return colour_at("settings-appearance", 12); }
    // Waits until the corner is drawn in a colour `wanted` holds of: that colour.
    QRgb corner_until(const std::function<bool(QRgb)>& wanted) {
        QRgb now = 0;
        varnel_test::eventually([&] { return wanted(now = corner()); });
        return now;
    }
    static bool dark(QRgb colour) { return qGray(colour) < 96; }
    static bool light(QRgb colour) { return qGray(colour) > 192; }

    varnel_test::FakePortal portal_{2};
    std::optional<varnel_test::FakeAgentSocket> agent_;
};

TEST_F(AboutLive, ThemeAndModeAreStoredAndRecolourTheWindowAndSystemFollowsTheDesktop) {
    start(R"({"setup_hidden": true, "appearance": "system", "theme": "no-such-family"})");
    QJsonObject dump = until([](const QJsonObject& d) { return shown(d, "appearance-theme"); });
    EXPECT_EQ(text_of(dump, "appearance-theme"), "Varnel") << "the family a name of none falls back to";
    EXPECT_EQ(text_of(dump, "appearance-mode"), "System");
    const auto theme = find_named(dump["windows"].toArray(), "appearance-theme");
    ASSERT_TRUE(theme);
    EXPECT_EQ((*theme)["accessibleName"].toString(), "Theme");
    const QRgb at_start = corner_until(light);
    EXPECT_TRUE(light(at_start)) << "the portal prefers light";
    EXPECT_GE(portal_.reads(), 1);

    // System → Light: stored, and the window stays light.
    ASSERT_EQ(app_->send("key appearance-mode Down")["ok"], true);
    ASSERT_TRUE(saved("appearance", "light")) << saved_prefs().dump();
    // Light → Dark while the desktop is light: dark at once.
    ASSERT_EQ(app_->send("key appearance-mode Down")["ok"], true);
    ASSERT_TRUE(saved("appearance", "dark"));
    const QRgb varnel_dark = corner_until(dark);
    EXPECT_TRUE(dark(varnel_dark));
    // Settings itself is drawn again in the dark colours: the chosen page's entry is no light patch.
    EXPECT_TRUE(varnel_test::eventually([&] { return dark(colour_at("settings-page-appearance", -4)); }));

    // A family replaces the name that named none, and brings its own colours.
    ASSERT_EQ(app_->send("key appearance-theme Down")["ok"], true);
    ASSERT_TRUE(saved("theme", "high-contrast")) << saved_prefs().dump();
    const QRgb contrast_dark = corner_until([&](QRgb c) { return c != varnel_dark; });
    EXPECT_NE(contrast_dark, varnel_dark);
    EXPECT_TRUE(dark(contrast_dark));
    // Remade in the new colours, Settings kept its page and the focus on the select.
    EXPECT_EQ(app_->send("key - F12")["focus"].toString(), "appearance-theme");
    EXPECT_EQ(text_of(app_->send("dump"), "appearance-theme"), "High contrast");

    // Back to System: the desktop is light, so is the window; and it follows the desktop going dark.
    ASSERT_EQ(app_->send("key appearance-mode Home")["ok"], true);
    ASSERT_TRUE(saved("appearance", "system"));
    EXPECT_TRUE(light(corner_until(light)));
    portal_.set_scheme(1);
    EXPECT_EQ(corner_until([&](QRgb c) { return c == contrast_dark; }), contrast_dark);
    EXPECT_EQ(saved_prefs()["appearance"], "system") << "the desktop's mode is not stored";
    portal_.set_scheme(0);
    EXPECT_TRUE(light(corner_until(light))) << "no preference reads as light";
}

TEST_F(AboutLive, AboutShowsThisBuildAndEveryUpdateStateTheAgentPublishes) {
    start(R"({"setup_hidden": true})");
    ASSERT_EQ(app_->send("click settings-page-about")["ok"], true);
    QJsonObject dump = until([](const QJsonObject& d) { return shown(d, "update-status"); });
    EXPECT_EQ(text_of(dump, "about-version"), QString::fromUtf8(platform::build_info::version()));
    // The build line's revision is the checkout's when the program was last built, which may be a later
    // commit than this test's.
    const QString build = text_of(dump, "about-build");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Build %1 \\([0-9a-f]{8}\\)$")
                                       .arg(QString::fromUtf8(platform::build_info::build_number())))
                    .match(build)
                    .hasMatch())
        << build.toStdString();

    const std::string mine = std::string(platform::build_info::version()) + "-" +
                             std::string(platform::build_info::build_number());
    struct Case {
        std::string line;
        const char* text;
        bool install;
        bool check;
        bool switchable = true;
    };
    const Case cases[] = {
        {state_line({S::Idle{}}, mine), "Varnel looks for a new version about once a day.", false, true},
        {state_line({S::Checking{}}, mine), "Checking\u2026", false, false},
        {state_line({S::UpToDate{}}), "Varnel is up to date.", false, true},
        {state_line({S::Available{"0.9.0 (2000)"}}, mine), "Varnel 0.9.0 (2000) is available.", true, true},
        {state_line({S::Downloading{"0.9.0 (2000)"}}, mine), "Downloading Varnel 0.9.0 (2000)\u2026", false,
         false},
        {state_line({S::Waiting{"0.9.0 (2000)", "It installs once nothing is being recorded."}}, mine),
         "Varnel 0.9.0 (2000) is ready to install. It installs once nothing is being recorded.", false, true},
        {state_line({S::Installing{"0.9.0 (2000)"}}, mine), "Installing Varnel 0.9.0 (2000)\u2026", false,
         false},
        {state_line({S::Failed{"the download was cut short"}}, mine),
         "Couldn't update: the download was cut short.", false, true},
        {state_line({S::Skipped{"0.9.0 (2000)"}}, mine),
         "Varnel 0.9.0 (2000) didn't start on this computer, so the version before it was put back. The next "
         "version will be installed as usual.",
         false, true},
        {state_line({S::Idle{}}, "0.9.0-2000"),
         "Varnel was updated to 0.9.0 (2000). This window is still the version before: quit Varnel (Ctrl+Q) "
         "and "
         "open it again.",
         false, true},
        {state_line({S::Unsupported{"This copy of Varnel isn't run from its app folder."}}),
         "This copy of Varnel isn't run from its app folder.", false, false, false},
    };
    for (const auto& c : cases) {
        agent_->publish(c.line);
        dump = until([&](const QJsonObject& d) { return text_of(d, "update-status") == c.text; });
        EXPECT_EQ(text_of(dump, "update-status").toStdString(), c.text) << app_->errors();
        const auto status = find_named(dump["windows"].toArray(), "update-status");
        EXPECT_TRUE(status && (*status)["accessibleName"].toString() == c.text);
        EXPECT_EQ(shown(dump, "install-update"), c.install) << c.text;
        const auto check = find_named(dump["windows"].toArray(), "check-for-updates");
        ASSERT_TRUE(check && (*check)["visible"].toBool());
        EXPECT_EQ((*check)["enabled"].toBool(), c.check) << c.text;
        const auto automatic = find_named(dump["windows"].toArray(), "auto-update");
        ASSERT_TRUE(automatic);
        EXPECT_EQ((*automatic)["enabled"].toBool(), c.switchable) << c.text;
    }
}

TEST_F(AboutLive, TheRowsButtonsAndSwitchesReachTheAgentAndThePreferences) {
    start(R"({"setup_hidden": true})");
    ASSERT_EQ(app_->send("click settings-page-about")["ok"], true);
    ASSERT_TRUE(shown(until([](const QJsonObject& d) { return shown(d, "check-for-updates"); }),
                      "check-for-updates"));
    ASSERT_EQ(app_->send("click check-for-updates")["ok"], true);
    EXPECT_TRUE(agent_->wait_for_line(R"("CheckForUpdates")")) << app_->errors();
    agent_->publish(state_line({S::Available{"0.9.0 (2000)"}}));
    ASSERT_TRUE(
        shown(until([](const QJsonObject& d) { return shown(d, "install-update"); }), "install-update"));
    ASSERT_EQ(app_->send("click install-update")["ok"], true);
    EXPECT_TRUE(agent_->wait_for_line(R"("InstallUpdate")"));
    // The click asked; the row waits for the agent to say what came of it.
    EXPECT_TRUE(shown(app_->send("dump"), "install-update"));

    agent_->publish(state_line({S::Idle{}}));
    until([&](const QJsonObject& d) { return text_of(d, "update-status").startsWith("Varnel looks"); });
    ASSERT_EQ(app_->send("click auto-update")["ok"], true);
    ASSERT_TRUE(saved("auto_update", false));
    EXPECT_TRUE(agent_->wait_for_line(R"("ReloadPrefs")")) << "the agent reads the switch from the file";
    const QJsonObject off = until(
        [&](const QJsonObject& d) { return text_of(d, "update-status") == "Automatic updates are off."; });
    EXPECT_EQ(text_of(off, "update-status"), "Automatic updates are off.");

    // Either answer to the crash-report question counts as the answer.
    ASSERT_EQ(app_->send("click crash-reports-auto")["ok"], true);
    ASSERT_TRUE(saved("crash_reports_auto", true));
    EXPECT_EQ(saved_prefs()["crash_reports_asked"], true);

    // Set up Varnel closes Settings for the checklist.
    ASSERT_EQ(app_->send("click open-setup")["ok"], true);
    const QJsonObject setup = until([](const QJsonObject& d) { return shown(d, "setup-card"); });
    EXPECT_TRUE(shown(setup, "setup-card"));
    EXPECT_FALSE(shown(setup, "settings"));
}

} // namespace
} // namespace varnel_desktop::view::testing
