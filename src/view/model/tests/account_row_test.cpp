/*
 * Checks how preferences, sign-in progress and relay status together become the account row, and
 * how the address fields and the login item row judge their input. The account cases pass through
 * account_row and then look at which alternative the body variant holds, since each alternative
 * carries its own texts. Preferences without a relay account stand for signed out; signed_in
 * builds the others. The note about an unfinished sign-out is made separately by sign_out_note and
 * handed to the row as plain text.
 */
#include "view/model/settings/account_row.hpp"
#include "view/model/settings/address_input.hpp"
#include "view/model/settings/login_item_row.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::settings {
namespace {

using S = relay::Status;
using Stage = AccountView::Stage;

prefs::Prefs signed_in(std::optional<std::string> email, std::string account_url = "https://varnel.app") {
    prefs::Prefs prefs;
    prefs.relay_account = prefs::RelayAccount{
        .mac_id = "mac-1", .email = std::move(email), .account_url = std::move(account_url)};
    return prefs;
}

TEST(AccountRow, SignedOutOffersSignInOnlyWhereTheRelayHasAnAccountServer) {
    prefs::Prefs prefs;
    const AccountRow builtin = account_row({}, prefs, {S::Off{}});
    const auto* sign_in = std::get_if<AccountRow::SignIn>(&builtin.body);
    // An assertion rather than an expectation, because the pointer is read next and would be null
    // for another alternative.
    ASSERT_NE(sign_in, nullptr);
    EXPECT_EQ(sign_in->invitation, "Sign in to your Varnel account: it opens varnel.app in your browser, you "
                                   "approve this computer there, and it connects. Nothing to copy.");
    EXPECT_EQ(sign_in->failure, std::nullopt);

    // A relay address of the user's own is enough to replace the sign-in offer; nothing else in
    // the preferences changes here.
    prefs.relay_url = "https://relay.example.com";
    EXPECT_TRUE(std::holds_alternative<AccountRow::OwnRelay>(account_row({}, prefs, {S::Off{}}).body));
    // Even a failed sign-in shows only the explanation there.
    EXPECT_TRUE(std::holds_alternative<AccountRow::OwnRelay>(
        account_row({.stage = Stage::failed, .failure = "x"}, prefs, {S::Off{}}).body));
}

TEST(AccountRow, WaitingComesFirstAndAFailureShowsUnderTheInvitation) {
    // The preferences already hold an account, so this shows that a running sign-in wins over the
    // signed-in body.
    const AccountRow waiting = account_row({.stage = Stage::waiting}, signed_in("a@b.c"), {S::Off{}});
    EXPECT_TRUE(std::holds_alternative<AccountRow::Waiting>(waiting.body));
    const AccountRow failed =
        account_row({.stage = Stage::failed, .failure = "Sign-in timed out."}, {}, {S::Off{}});
    ASSERT_TRUE(std::holds_alternative<AccountRow::SignIn>(failed.body));
    EXPECT_EQ(std::get<AccountRow::SignIn>(failed.body).failure, "Sign-in timed out.");
}

TEST(AccountRow, SignedInNamesTheAccountAndWarnsOfAMissingPlan) {
    struct Case {
        std::optional<std::string> email;
        bool no_plan;
        S status;
        std::string line;
        bool warned;
    };
    // The warning depends on the flag and the status together. The flag counts while connecting
    // but is overruled by a live connection. The error text counts without the flag, with or
    // without its final full stop, but must otherwise match as a whole: "isn't active yet" gives
    // no warning.
    const Case cases[] = {
        {"ada@example.com", false, {S::Connected{}}, "Signed in as ada@example.com", false},
        {std::nullopt, false, {S::Connecting{}}, "Signed in", false},
        // The relay's own word is enough, with or without the last sign-in's flag.
        {std::nullopt, false, {S::Error{"The relay account isn't active"}}, "Signed in", true},
        {std::nullopt, true, {S::Connecting{}}, "Signed in", true},
        {std::nullopt, true, {S::Error{"The relay account isn't active."}}, "Signed in", true},
        {std::nullopt, true, {S::Connected{}}, "Signed in", false},
        {std::nullopt, false, {S::Error{"The relay account isn't active yet"}}, "Signed in", false},
    };
    for (const Case& c : cases) {
        const AccountRow row = account_row({.no_plan = c.no_plan}, signed_in(c.email), c.status);
        const auto* shown = std::get_if<AccountRow::SignedIn>(&row.body);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->line, c.line);
        EXPECT_EQ(shown->no_plan, c.warned) << c.line << " " << c.no_plan;
        EXPECT_EQ(shown->account_page, "https://varnel.app/account/");
    }
    // An account server on a plain local address gets no link to an account page, though the row
    // still counts as signed in.
    const AccountRow local = account_row({}, signed_in(std::nullopt, "http://127.0.0.1:9"), {S::Off{}});
    EXPECT_EQ(std::get<AccountRow::SignedIn>(local.body).account_page, std::nullopt);
}

TEST(AccountRow, TheSignOutNoteSaysWhatIsLeftToDo) {
    EXPECT_EQ(sign_out_note(std::nullopt, std::nullopt, "Ada's Laptop", "https://varnel.app"), std::nullopt);
    // The note shows the address without its scheme and puts the failure text in brackets: "HTTP
    // 500" becomes "(HTTP 500)".
    const std::string revoke =
        "Signed out on this computer, but it couldn't be taken off your account (HTTP 500). "
        "Remove \u201cAda's Laptop\u201d at varnel.app/account.";
    EXPECT_EQ(sign_out_note("HTTP 500", std::nullopt, "Ada's Laptop", "https://varnel.app"), revoke);
    const std::string removal = "Its token couldn't be removed from this computer's keyring: locked.";
    EXPECT_EQ(sign_out_note(std::nullopt, "locked", "Ada's Laptop", "https://varnel.app"), removal);
    // When both steps fail, the account sentence comes first and the keyring sentence follows
    // after one space.
    EXPECT_EQ(sign_out_note("HTTP 500", "locked", "Ada's Laptop", "https://varnel.app"),
              revoke + " " + removal);
    // The row keeps showing it in every state.
    const AccountRow row = account_row({.note = removal}, {}, {S::Off{}});
    EXPECT_EQ(row.note, removal);
}

TEST(AddressInput, KeepsOnlyWholeAddresses) {
    struct Case {
        std::string text;
        bool server;
        bool relay;
    };
    // The two checks differ only for the empty text, which is no server address but is accepted as
    // a relay address. A port may be left out, but once the colon is there it needs a number in
    // range: an empty port, 0 and 99999 (above 65535) are refused. So are a missing scheme, a
    // scheme other than http or https, a user name with password, and a space in the host.
    const Case cases[] = {
        {"http://127.0.0.1:8787", true, true},
        {"https://relay.example.com", true, true},
        {"http://127.0.0.1:", false, false},
        {"http://127.0.0.1:99999", false, false},
        {"http://127.0.0.1:0", false, false},
        {"http://", false, false},
        {"127.0.0.1:8787", false, false},
        {"ftp://host", false, false},
        {"https://user:pw@host", false, false},
        {"", false, true},
        {"https://relay.exa mple.com", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server_address_parses(c.text), c.server) << c.text;
        EXPECT_EQ(relay_address_parses(c.text), c.relay) << c.text;
    }
}

TEST(LoginItemRow, FollowsEachStateOfTheLoginItem) {
    using L = prefs::login_item::Status;
    struct Case {
        std::optional<L> status;
        bool on;
        bool can_change;
        bool open_settings;
    };
    // An item waiting for approval counts as on and can still be changed, and it is the one state
    // that offers the system settings. An unknown status behaves like an unavailable one: off and
    // fixed.
    const Case cases[] = {
        {std::nullopt, false, false, false},    {L::unavailable, false, false, false},
        {L::separate_job, false, false, false}, {L::not_registered, false, true, false},
        {L::enabled, true, true, false},        {L::requires_approval, true, true, true},
    };
    for (const Case& c : cases) {
        const LoginItemRow row = login_item_row(c.status);
        EXPECT_EQ(row.on, c.on);
        EXPECT_EQ(row.can_change, c.can_change);
        EXPECT_EQ(row.open_settings, c.open_settings);
        EXPECT_FALSE(row.description.empty());
    }
    // On and off share one description because the switch itself shows the difference; the two
    // states that cannot be changed must each give their own reason.
    EXPECT_EQ(login_item_row(L::enabled).description, login_item_row(L::not_registered).description);
    EXPECT_NE(login_item_row(L::unavailable).description, login_item_row(L::separate_job).description);
}

} // namespace
} // namespace varnel_desktop::view::model::settings
