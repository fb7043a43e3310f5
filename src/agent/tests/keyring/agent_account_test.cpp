// The real agent with a signed-in relay account whose token lies in a real Secret Service (the private bus
// and throw-away keyring of tests/support/private_keyring.sh, never the user's): the tunnel presents the
// account's token at the account's relay, and after a sign-out falls back to the preferences' relay and
// token.

#include "account/store.hpp"
#include "agent/tests/control_client.hpp"
#include "prefs/prefs.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/private_keyring.hpp"
#include "tests/support/relay/relay_double.hpp"
#include "tests/support/server_process.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using agent_test::ControlClient;
using agent_test::state_where;
using varnel_test::RelayDouble;
using varnel_test::ServerProcess;
namespace account = varnel_desktop::account;
namespace prefs = varnel_desktop::prefs;
namespace relay = varnel_desktop::relay;

class AgentAccount : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so outside the private keyring nothing is
    // saved to a Secret Service.
    void SetUp() override {
        if (!varnel_test::inside_private_keyring()) {
            GTEST_SKIP() << varnel_test::outside_private_keyring;
        }
        std::filesystem::create_directories(folder());
    }

    // The preferences' relay and token are written in both forms, so the presence of
    // `relay_account` is the one thing that decides which relay the agent should use.
    void save_prefs(bool signed_in) const {
        prefs::Prefs settings;
        settings.relay_enabled = true;
        settings.relay_url = preferences_relay_.url();
        settings.relay_token = "vrnm_preferences-token";
        if (signed_in) {
            settings.relay_account = prefs::RelayAccount{
                .mac_id = "mac-1", .email = {}, .account_url = "https://accounts.varnel.app"};
        }
        settings.save_to(folder() / "preferences.json");
    }

    // Call this after the preferences are saved. The ASSERTs return from this helper only, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void start_agent() {
        ServerProcess::Env env{{"HOME", home_.path().string()},
                               {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                               {"XDG_STATE_HOME", (home_.path() / "state").string()},
                               {"VARNEL_LAN_PORT", "0"},
                               {"VARNEL_URL", "http://127.0.0.1:9"}};
        // The agent must reach the same session bus as the test to find the token saved there. A
        // variable that isn't set is left out, since a string can't be built from getenv's null.
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
            if (const char* value = std::getenv(name)) {
                env[name] = value;
            }
        }
        agent_.emplace(varnel_test::built::desktop_bin, env, std::vector<std::string>{"--agent"});
        ASSERT_TRUE(agent_->wait_for_error("agent: listening on")) << agent_->err();
        app_.emplace(folder() / "agent.sock");
        ASSERT_TRUE(app_->connected());
    }

    std::filesystem::path folder() const { return home_.path() / "config" / "Varnel"; }

    // Members are destroyed from the bottom up: the client and the agent go before the relays they
    // connect to and the folder that holds their socket and preferences.
    varnel_test::TempDir home_;
    RelayDouble account_relay_;
    RelayDouble preferences_relay_;
    std::optional<ServerProcess> agent_;
    std::optional<ControlClient> app_;
};

TEST_F(AgentAccount, TheAccountsTokenGoesToItsRelayAndASignOutFallsBackToThePreferences) {
    // As the sign-in leaves it: the relay address with white space and slashes after it.
    ASSERT_TRUE(account::store::Store().save("mac-1", {.token = "vrnm_account-token",
                                                       .relay_url = account_relay_.url() + "// ",
                                                       .account_url = "https://accounts.varnel.app"}));
    // Credentials and preferences are both in place before the agent starts, so it needs no reload
    // to find the account.
    save_prefs(true);
    ASSERT_NO_FATAL_FAILURE(start_agent());
    ASSERT_TRUE(account_relay_.wait_for_handshakes(1)) << agent_->err();
    EXPECT_EQ(account_relay_.handshakes().front().headers.at("authorization"), "Bearer vrnm_account-token");
    EXPECT_TRUE(state_where(*app_, [](const relay::RelayState& s) {
        return s.status == relay::Status{relay::Status::Connected{}};
    })) << agent_->err();
    // Checked only once the tunnel is connected, when the agent has already made its choice of
    // relay.
    EXPECT_TRUE(preferences_relay_.handshakes().empty()) << "signed in, the preferences' relay is not used";

    // Only the preferences change here; the account's token stays in the keyring. The fallback
    // therefore has to come from the missing account, and the agent learns of it through the
    // reload command.
    save_prefs(false);
    ASSERT_TRUE(app_->write("\"ReloadPrefs\"\n"));
    EXPECT_TRUE(account_relay_.wait_for_ended(1)) << agent_->err();
    ASSERT_TRUE(preferences_relay_.wait_for_handshakes(1)) << agent_->err();
    EXPECT_EQ(preferences_relay_.handshakes().front().headers.at("authorization"),
              "Bearer vrnm_preferences-token");
}

} // namespace
