// The account row of the Secure Relay page in the real app under `--ui-automation`, against the real server,
// the background agent the app starts, a fake account server and a relay double on loopback, and a Secret
// Service of the test's own (tests/support/private_keyring.sh): the browser address the app opens (a fake
// `xdg-open` writes it down), the sign-in the browser completes, the agent's relay link on the stored token,
// the sign-out and its note; Cancel while the browser is awaited, and a sign-in that completes after it.

#include "account/tests/browser_flow.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_account_server.hpp"
#include "tests/support/private_keyring.hpp"
#include "tests/support/relay/relay_double.hpp"
#include "view/tests/live_app.hpp"

#include <QJsonDocument>
#include <atomic>
#include <boost/url/url.hpp>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace varnel_desktop::view::testing {
namespace {

const std::string code = "vrncode" + std::string(43, 'c');
const std::string token_issued = "vrnm_signed-in-token";

class AccountLive : public LiveApp, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        if (!varnel_test::inside_private_keyring()) {
            GTEST_SKIP() << varnel_test::outside_private_keyring;
        }
        write_opener();
        start_server({"Water the plants"});
        const std::string prefs =
            nlohmann::json{{"setup_hidden", true}, {"relay_url", relay_.url()}, {"appearance", GetParam()}}
                .dump();
        start_app(prefs, [this](QProcessEnvironment& env) {
            env.insert("VARNEL_ACCOUNT_URL", QString::fromStdString(account_.url()));
            env.insert("PATH", QString::fromStdString(bin_.path().string()) + ":" + env.value("PATH"));
            // The private bus of the test's keyring, which DrivenApp keeps the app away from otherwise.
            env.insert("DBUS_SESSION_BUS_ADDRESS",
                       QString::fromLocal8Bit(std::getenv("DBUS_SESSION_BUS_ADDRESS")));
        });
        ASSERT_EQ(app_->send("click varnel::OpenSettings")["ok"], true);
        ASSERT_EQ(app_->send("click settings-page-secure-relay")["ok"], true);
    }

    // The browser opener: it writes the address down, a line each, and exits.
    void write_opener() const {
        const auto opener = bin_.path() / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file().string() << "'\n";
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    }
    std::filesystem::path opened_file() const { return bin_.path() / "opened"; }
    std::vector<std::string> opened() const {
        std::ifstream in(opened_file());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // The address the app opened the n-th time (from 1), once it has.
    std::string wait_opened(std::size_t count) {
        EXPECT_TRUE(varnel_test::eventually([&] { return opened().size() >= count; })) << app_->errors();
        const auto lines = opened();
        return lines.size() >= count ? lines[count - 1] : std::string();
    }

    QJsonObject until(const std::function<bool(const QJsonObject&)>& ready) {
        return app_->dump_until(ready);
    }
    // The window as it is now, in build/screenshots, named after the state and the appearance.
    void grab(const std::string& state) {
        const std::filesystem::path folder = varnel_test::built::screenshots_dir;
        std::filesystem::create_directories(folder);
        const auto png = folder / ("settings-account-" + state + "-" + GetParam() + ".png");
        EXPECT_EQ(app_->send(QString::fromStdString("grab main-window " + png.string()))["ok"], true);
    }
    nlohmann::json saved_prefs() const {
        std::ifstream in(home_.path() / "config" / "Varnel" / "preferences.json");
        return nlohmann::json::parse(in, nullptr, false);
    }

    varnel_test::TempDir bin_;
    varnel_test::RelayDouble relay_;
    varnel_test::FakeAccountServer account_{code,
                                            {{"token", token_issued},
                                             {"mac", {{"id", "mac-7"}}},
                                             {"relayUrl", relay_.url() + "/"},
                                             {"email", "ada@example.com"},
                                             {"active", true}}};
};

TEST_P(AccountLive, ABrowserSignInConnectsTheRelayAndASignOutUndoesItWithItsNote) {
    QJsonObject dump = until([](const QJsonObject& d) { return shown(d, "sign-in"); });
    ASSERT_TRUE(shown(dump, "sign-in")) << app_->errors();
    ASSERT_EQ(app_->send("click sign-in")["ok"], true);
    dump =
        until([](const QJsonObject& d) { return shown(d, "account-waiting") && shown(d, "sign-in-cancel"); });
    EXPECT_FALSE(shown(dump, "sign-in"));
    grab("waiting");
    const std::string address = wait_opened(1);
    EXPECT_TRUE(address.starts_with(account_.url() + "/account/add-mac/?challenge=")) << address;

    const auto page = account_test::browse(address);
    ASSERT_TRUE(page) << address;
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Go back to Varnel"), std::string::npos);
    dump = until([](const QJsonObject& d) { return shown(d, "account-signed-in"); });
    EXPECT_EQ(text_of(dump, "account-signed-in"), "Signed in as ada@example.com") << app_->errors();
    EXPECT_TRUE(shown(dump, "sign-out"));
    EXPECT_FALSE(shown(dump, "account-waiting"));
    grab("signed-in");
    const nlohmann::json prefs = saved_prefs();
    EXPECT_EQ(prefs["relay_enabled"], true);
    EXPECT_EQ(prefs["relay_account"]["mac_id"], "mac-7");
    EXPECT_EQ(prefs["relay_account"]["email"], "ada@example.com");
    EXPECT_EQ(prefs.dump().find(token_issued), std::string::npos) << "the token stays in the keyring";

    // The agent takes the token from the keyring to the account's relay.
    ASSERT_TRUE(relay_.wait_for_handshakes(1)) << app_->errors();
    EXPECT_EQ(relay_.handshakes().front().headers.at("authorization"), "Bearer " + token_issued);

    // The account server fails the revoke: signed out all the same, and the note says what is left to do.
    account_.answer_sign_out(500);
    ASSERT_EQ(app_->send("click sign-out")["ok"], true);
    dump = until([](const QJsonObject& d) { return shown(d, "sign-in") && shown(d, "account-note"); });
    ASSERT_TRUE(shown(dump, "account-note")) << app_->errors();
    grab("signed-out-note");
    const QString note = text_of(dump, "account-note");
    EXPECT_TRUE(note.startsWith("Signed out on this computer, but it couldn't be taken off your account "
                                "(HTTP 500). Remove \u201c"))
        << note.toStdString();
    EXPECT_EQ(account_.signed_out(), std::vector<std::string>{token_issued});
    const nlohmann::json after = saved_prefs();
    EXPECT_EQ(after["relay_enabled"], false);
    EXPECT_TRUE(!after.contains("relay_account") || after["relay_account"].is_null()) << after.dump();
    EXPECT_TRUE(relay_.wait_for_ended(1)) << "the agent leaves the relay once signed out";
}

TEST_P(AccountLive, CancelReturnsToSignInAndASignInThatCompletesAfterwardsIsTakenBack) {
    ASSERT_TRUE(shown(until([](const QJsonObject& d) { return shown(d, "sign-in"); }), "sign-in"));
    // Cancelled while nothing came back: the listener is gone, and no note is left.
    ASSERT_EQ(app_->send("click sign-in")["ok"], true);
    const std::string first = wait_opened(1);
    // The browser may open before the row has redrawn as waiting.
    ASSERT_TRUE(
        shown(until([](const QJsonObject& d) { return shown(d, "sign-in-cancel"); }), "sign-in-cancel"));
    ASSERT_EQ(app_->send("click sign-in-cancel")["ok"], true);
    QJsonObject dump = until([](const QJsonObject& d) { return shown(d, "sign-in"); });
    EXPECT_TRUE(shown(dump, "sign-in"));
    EXPECT_FALSE(shown(dump, "account-waiting"));
    EXPECT_FALSE(shown(dump, "account-failed"));
    const auto url = boost::urls::parse_uri(first).value();
    const int port = std::stoi(std::string((*url.params().find("port")).value));
    EXPECT_TRUE(varnel_test::eventually([&] {
        try {
            return !varnel_test::http_request(port, "GET", "/callback");
        } catch (const std::exception&) {
            return true; // refused: nothing listens any more
        }
    })) << "the cancelled sign-in's listener closes";

    // The next sign-in's exchange is held until the user has cancelled: the token it then brings is revoked
    // and nothing of it stays.
    std::atomic<bool> release = false;
    account_.answer_exchange(varnel_test::Reply::json(200, nlohmann::json{{"token", token_issued},
                                                                          {"mac", {{"id", "mac-8"}}},
                                                                          {"relayUrl", relay_.url()},
                                                                          {"email", nullptr},
                                                                          {"active", true}}
                                                               .dump())
                                 .wait_until([&] { return release.load(); }));
    ASSERT_EQ(app_->send("click sign-in")["ok"], true);
    const std::string second = wait_opened(2);
    std::optional<varnel_test::HttpResponse> page;
    std::thread browser([&] { page = account_test::browse(second); });
    EXPECT_TRUE(varnel_test::eventually(
        [&] { return !account_.http().requests_to("POST", "/api/auth/mac/token").empty(); }));
    // The browser may open before the row has redrawn as waiting.
    ASSERT_TRUE(
        shown(until([](const QJsonObject& d) { return shown(d, "sign-in-cancel"); }), "sign-in-cancel"));
    ASSERT_EQ(app_->send("click sign-in-cancel")["ok"], true);
    dump = until([](const QJsonObject& d) { return shown(d, "sign-in"); });
    EXPECT_TRUE(shown(dump, "sign-in"));
    release = true;
    browser.join();
    EXPECT_TRUE(varnel_test::eventually([&] { return account_.signed_out() == std::vector{token_issued}; }))
        << app_->errors();
    dump = app_->send("dump");
    EXPECT_TRUE(shown(dump, "sign-in"));
    EXPECT_FALSE(shown(dump, "account-signed-in"));
    EXPECT_FALSE(shown(dump, "account-failed"));
    const nlohmann::json prefs = saved_prefs();
    EXPECT_TRUE(!prefs.contains("relay_account") || prefs["relay_account"].is_null()) << prefs.dump();
    EXPECT_TRUE(relay_.handshakes().empty());
}

TEST_P(AccountLive, AnAccountWithoutAPlanSaysSoUntilTheRelayConnects) {
    account_.answer_exchange(varnel_test::Reply::json(200, nlohmann::json{{"token", token_issued},
                                                                          {"mac", {{"id", "mac-9"}}},
                                                                          {"relayUrl", relay_.url()},
                                                                          {"active", false}}
                                                               .dump()));
    ASSERT_TRUE(shown(until([](const QJsonObject& d) { return shown(d, "sign-in"); }), "sign-in"));
    ASSERT_EQ(app_->send("click sign-in")["ok"], true);
    ASSERT_TRUE(account_test::browse(wait_opened(1)));
    const QJsonObject dump = until([](const QJsonObject& d) { return shown(d, "account-no-plan"); });
    ASSERT_TRUE(shown(dump, "account-no-plan")) << app_->errors();
    EXPECT_EQ(text_of(dump, "account-signed-in"), "Signed in");
    EXPECT_EQ(
        text_of(dump, "account-no-plan"),
        "This account has no active plan, so the relay won't connect yet. Subscribe on the account page "
        "and it connects by itself.");
    // An account server on this computer has no web account page to open.
    EXPECT_FALSE(shown(dump, "open-account"));
    grab("no-plan");
}

TEST_P(AccountLive, QuittingWhileTheBrowserIsAwaitedEndsTheAppAtOnce) {
    ASSERT_TRUE(shown(until([](const QJsonObject& d) { return shown(d, "sign-in"); }), "sign-in"));
    ASSERT_EQ(app_->send("click sign-in")["ok"], true);
    ASSERT_TRUE(
        shown(until([](const QJsonObject& d) { return shown(d, "account-waiting"); }), "account-waiting"));
    // The wait for the browser would hold the app's end for its 600 s.
    EXPECT_EQ(app_->send("click varnel::QuitCompletely")["ok"], true);
    EXPECT_EQ(app_->finish(), 0) << app_->errors();
    app_.reset();
}

INSTANTIATE_TEST_SUITE_P(Appearances, AccountLive, ::testing::Values("light", "dark"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace varnel_desktop::view::testing
