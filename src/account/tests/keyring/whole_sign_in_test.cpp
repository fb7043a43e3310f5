// A whole sign-in against the account-server double into the private Secret Service, checked from outside
// with `secret-tool`, then the sign-out that revokes and deletes.

#include "account/callback.hpp"
#include "account/sign_in.hpp"
#include "account/tests/browser_flow.hpp"
#include "common/process.hpp"
#include "platform/processes/run.hpp"
#include "tests/support/fake_account_server.hpp"
#include "tests/support/private_keyring.hpp"

#include <cstdlib>
#include <future>
#include <gtest/gtest.h>

namespace {

namespace account = varnel_desktop::account;
namespace store = varnel_desktop::account::store;
namespace prefs = varnel_desktop::prefs;
namespace platform = varnel_desktop::platform;
using namespace std::chrono_literals;

// Asks in a process of its own, so neither the cache nor this process's keychain code can supply
// the answer. The service name is spelled out to pin where the item is kept.
std::expected<platform::processes::Output, std::string> secret_tool_lookup(const std::string& mac_id) {
    return platform::processes::run(
        {"/usr/bin/secret-tool", {"lookup", "service", "app.varnel.Varnel.relay-account", "account", mac_id}},
        30s);
}

TEST(WholeSignIn, EndsWithTheTokenInTheSecretServiceAndTheAccountInThePreferences) {
    // Without the private bus the test would write to the keyring of whoever runs it.
    if (!varnel_test::inside_private_keyring()) {
        GTEST_SKIP() << varnel_test::outside_private_keyring;
    }
    // Otherwise a write to a connection that the other side has closed would end the whole test
    // process.
    varnel::process::ignore_sigpipe();
    // 43 base64url characters after the prefix, the length that 32 bytes encode to.
    const std::string code =
        std::string(account::code_prefix) + "0123456789abcdefghijklmnopqrstuvwxyzABCDE-_";
    // The spaces and the slash around `relayUrl` are deliberate: the stored item below must have
    // neither.
    varnel_test::FakeAccountServer server(code, {{"token", "vrnm_whole"},
                                                 {"mac", {{"id", "mac-whole"}}},
                                                 {"relayUrl", " http://127.0.0.1:7/ "},
                                                 {"email", "ann@example.com"},
                                                 {"active", true}});
    auto pending = account::begin(server.url(), account::mac_name());
    ASSERT_TRUE(pending);
    // Copied before the pending sign-in moves into the task.
    const std::string url = pending->url();
    const std::atomic<bool> cancel{false};
    // `finish` blocks until the browser comes, so it needs a thread beside the one that browses.
    // `server` and `cancel` are declared earlier and outlive the task even when an ASSERT returns
    // early, because the future's destructor waits for it.
    auto finished = std::async(std::launch::async, [&cancel, p = std::move(*pending)]() mutable {
        auto signed_in = std::move(p).finish(cancel);
        return signed_in ? account::keep(std::move(*signed_in), cancel, store::Store()) : signed_in;
    });
    // Returns once the exchange has ended, but `keep` may still be writing; the keyring is looked
    // at after `get` below.
    const auto page = account_test::browse(url);
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("Go back to Varnel"), std::string::npos);
    const auto signed_in = finished.get();
    ASSERT_TRUE(signed_in) << signed_in.error().message(account::host_of(server.url()));

    const auto looked_up = secret_tool_lookup("mac-whole");
    ASSERT_TRUE(looked_up) << looked_up.error();
    // Compares the exact text, so the order of the keys and the absence of spaces count too.
    EXPECT_EQ(looked_up->out, R"({"token":"vrnm_whole","relayUrl":"http://127.0.0.1:7","accountUrl":")" +
                                  server.url() + R"("})");

    auto settings = prefs::Prefs::load();
    account::signed_in_settings(settings, *signed_in);
    settings.save();
    const auto saved = prefs::Prefs::load();
    EXPECT_TRUE(saved.relay_enabled);
    ASSERT_TRUE(saved.relay_account);
    EXPECT_EQ(saved.relay_account->mac_id, "mac-whole");
    EXPECT_EQ(saved.relay_account->email, "ann@example.com");
    EXPECT_EQ(saved.relay_account->account_url, server.url());
    // Saving has remembered the credentials; without this the next line would be answered from
    // memory and not from the keyring.
    store::cache().forget_cached();
    EXPECT_EQ(store::Store().credentials(*saved.relay_account), signed_in->credentials);

    // The sign-out: revoke what is stored (the server no longer knows the token), then delete it.
    server.answer_sign_out(401);
    const store::Store credential_store;
    const auto stored = credential_store.load("mac-whole");
    ASSERT_TRUE(stored && *stored);
    // A 401 counts as success: a token that the server doesn't know needs no revoking. The server
    // has still received it once, as checked below.
    EXPECT_TRUE(account::sign_out(**stored));
    ASSERT_TRUE(credential_store.remove("mac-whole"));
    EXPECT_EQ(server.signed_out(), std::vector<std::string>{"vrnm_whole"});
    const auto gone = secret_tool_lookup("mac-whole");
    ASSERT_TRUE(gone);
    // The tool did run, but it found no item: a failing exit status and no output.
    EXPECT_FALSE(gone->success());
    EXPECT_EQ(gone->out, "");
}

} // namespace
