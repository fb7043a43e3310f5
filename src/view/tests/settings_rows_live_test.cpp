// The rows of the Connectors and Secure Relay pages in the real app under `--ui-automation`, against the real
// server, the background agent the app starts, a relay double and a fake GeoClue on a private bus: typed
// addresses are kept only once whole, the relay switch and a relay of the user's own reach
// `preferences.json` and the agent follows them, and Share location names the place GeoClue reports.

#include "tests/support/eventually.hpp"
#include "tests/support/fake_geoclue.hpp"
#include "tests/support/relay/relay_double.hpp"
#include "view/tests/live_app.hpp"

#include <fstream>

namespace varnel_desktop::view::testing {
namespace {

class SettingsRowsLive : public LiveApp {
protected:
    void SetUp() override {
        start_server({"Water the plants"});
        start_app(R"({"setup_hidden": true})", [this](QProcessEnvironment& env) {
            // GeoClue is asked on the system bus: here, the fake's private one.
            env.insert("DBUS_SYSTEM_BUS_ADDRESS", QString::fromStdString(geoclue_.address()));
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
    // Types `text` into the input and presses Enter, as a person commits it.
    void enter(const QString& input, const QString& text) {
        ASSERT_EQ(app_->send("type " + input + " " + text)["ok"], true) << app_->errors();
        ASSERT_EQ(app_->send("key " + input + " Return")["ok"], true) << app_->errors();
    }
    QString description_of(const QString& name) {
        const auto widget = find_named(app_->send("dump")["windows"].toArray(), name);
        return widget ? (*widget)["accessibleDescription"].toString() : QStringLiteral("(none)");
    }
    bool saved(const std::string& key, const nlohmann::json& value) {
        return varnel_test::eventually([&] {
            const auto prefs = saved_prefs();
            return prefs.is_object() && prefs.contains(key) && prefs[key] == value;
        });
    }

    varnel_test::FakeGeoClue geoclue_{varnel_test::FakeGeoClue::Mode::answer,
                                      {52.52, 13.405, std::chrono::system_clock::now()}};
    varnel_test::RelayDouble own_relay_;
};

TEST_F(SettingsRowsLive, AnOwnRelayAndTheSwitchReachThePreferencesAndTheAgentFollows) {
    ASSERT_EQ(app_->send("click settings-page-secure-relay")["ok"], true);
    ASSERT_TRUE(shown(until([](const QJsonObject& d) { return shown(d, "relay-url"); }), "relay-url"));
    // A half-typed address is another computer: it is not kept.
    enter("relay-url", "http://127.0.0.1:");
    enter("relay-token", "vrnm_own-token");
    ASSERT_TRUE(saved("relay_token", "vrnm_own-token")) << saved_prefs().dump();
    EXPECT_EQ(saved_prefs().value("relay_url", std::string("unset")), "");
    EXPECT_EQ(description_of("relay-url"), "Not a whole address, so it isn't saved.");
    enter("relay-url", QString::fromStdString(own_relay_.url()));
    ASSERT_TRUE(saved("relay_url", own_relay_.url())) << saved_prefs().dump();
    EXPECT_EQ(description_of("relay-url"), "");
    EXPECT_TRUE(own_relay_.handshakes().empty()) << "the relay is still switched off";

    ASSERT_EQ(app_->send("click relay-enabled")["ok"], true);
    ASSERT_TRUE(saved("relay_enabled", true));
    ASSERT_TRUE(own_relay_.wait_for_handshakes(1)) << app_->errors();
    EXPECT_EQ(own_relay_.handshakes().front().headers.at("authorization"), "Bearer vrnm_own-token");
    // The own relay has no account to sign in to: the row says so and offers no Sign in.
    const QJsonObject dump = until([](const QJsonObject& d) { return shown(d, "account-row"); });
    EXPECT_FALSE(shown(dump, "sign-in"));
    EXPECT_TRUE(text_of(dump, "relay-url") == QString::fromStdString(own_relay_.url()));

    ASSERT_EQ(app_->send("click relay-enabled")["ok"], true);
    ASSERT_TRUE(saved("relay_enabled", false));
    EXPECT_TRUE(own_relay_.wait_for_ended(1)) << "switched off, the agent leaves the relay";

    ASSERT_EQ(app_->send("click share-usage")["ok"], true);
    EXPECT_TRUE(saved("share_usage", false));
    ASSERT_EQ(app_->send("key keep-awake Down")["ok"], true);
    EXPECT_TRUE(saved("keep_awake", "always"));
}

TEST_F(SettingsRowsLive, TheServerAddressIsKeptWholeAndShareLocationNamesThePlace) {
    ASSERT_EQ(app_->send("click settings-page-connectors")["ok"], true);
    QJsonObject dump = until([](const QJsonObject& d) { return shown(d, "server-url"); });
    EXPECT_EQ(text_of(dump, "server-url"), "http://127.0.0.1:8787") << "the saved address, not VARNEL_URL";
    EXPECT_TRUE(text_of(dump, "location-description").startsWith("Tells your agent the town this computer"));

    // A whole address is kept; the same with its port half typed is not.
    enter("server-url", "http://127.0.0.1:87");
    ASSERT_TRUE(saved("server_url", "http://127.0.0.1:87"));
    enter("server-url", "http://127.0.0.1:");
    ASSERT_EQ(app_->send("click share-location")["ok"], true);
    ASSERT_TRUE(saved("share_location", true));
    EXPECT_EQ(saved_prefs()["server_url"], "http://127.0.0.1:87");

    dump = until([](const QJsonObject& d) {
        const auto found = find_named(d["windows"].toArray(), "location-description");
        return found && (*found)["text"].toString().startsWith("Your agent sees:");
    });
    EXPECT_EQ(text_of(dump, "location-description"), "Your agent sees: Berlin") << app_->errors();

    ASSERT_EQ(app_->send("click share-location")["ok"], true);
    ASSERT_TRUE(saved("share_location", false));
    dump = until([](const QJsonObject& d) {
        const auto found = find_named(d["windows"].toArray(), "location-description");
        return found && (*found)["text"].toString().startsWith("Tells your agent");
    });
    EXPECT_TRUE(text_of(dump, "location-description").startsWith("Tells your agent")) << app_->errors();
}

} // namespace
} // namespace varnel_desktop::view::testing
