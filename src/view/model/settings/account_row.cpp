/*
 * Turns the remembered sign-in state, the preferences and the relay's status into what the account
 * row shows, and words the end of a sign-out. `account_row` settles its cases in order: a sign-in
 * under way wins, then a stored account, and without one the relay's address decides between a
 * sign-in offer and the own-relay text. The view's note is carried along in each case.
 */
#include "view/model/settings/account_row.hpp"

#include "account/addresses.hpp"

#include <fmt/format.h>

namespace varnel_desktop::view::model::settings {

namespace {

// The relay's message is compared with `inactive_status` as a whole, so a change to either wording
// breaks the match. Failing that, the view's `no_plan` counts only while the relay isn't
// connected: a connection hides the hint without the flag being reset.
bool no_plan_shown(const AccountView& view, const relay::Status& status) {
    if (const auto* error = std::get_if<relay::Status::Error>(&status.value)) {
        if (error->message == inactive_status) {
            return true;
        }
    }
    return view.no_plan && !std::holds_alternative<relay::Status::Connected>(status.value);
}

} // namespace

AccountRow account_row(const AccountView& view, const prefs::Prefs& prefs, const relay::Status& status) {
    AccountRow row{.body = AccountRow::Waiting{}, .note = view.note};
    if (view.stage == AccountView::Stage::waiting) {
        return row;
    }
    if (!prefs.relay_account) {
        const auto server = account::account_server_of(prefs.relay_url_or_default());
        if (!server) {
            row.body = AccountRow::OwnRelay{};
            return row;
        }
        AccountRow::SignIn sign_in{
            .invitation =
                fmt::format("Sign in to your Varnel account: it opens {} in your browser, you approve "
                            "this computer there, and it connects. Nothing to copy.",
                            account::host_of(*server)),
            .failure = std::nullopt};
        // The stage decides, so text left in `failure` under another stage isn't shown.
        if (view.stage == AccountView::Stage::failed) {
            sign_in.failure = view.failure;
        }
        row.body = std::move(sign_in);
        return row;
    }
    const prefs::RelayAccount& account = *prefs.relay_account;
    row.body = AccountRow::SignedIn{.line = account.email ? fmt::format("Signed in as {}", *account.email)
                                                          : std::string("Signed in"),
                                    .signing_out = view.signing_out,
                                    .no_plan = no_plan_shown(view, status),
                                    .account_page = account::account_page(account.account_url)};
    return row;
}

std::optional<std::string> sign_out_note(const std::optional<std::string>& revoke_error,
                                         const std::optional<std::string>& delete_error,
                                         const std::string& mac_name, const std::string& account_url) {
    std::string note;
    if (revoke_error) {
        note = fmt::format("Signed out on this computer, but it couldn't be taken off your account ({}). "
                           "Remove \u201c{}\u201d at {}/account.",
                           *revoke_error, mac_name, account::host_of(account_url));
    }
    // Both errors can occur together; the second sentence then follows the first after a space.
    if (delete_error) {
        if (!note.empty()) {
            note += ' ';
        }
        note += fmt::format("Its token couldn't be removed from this computer's keyring: {}.", *delete_error);
    }
    if (note.empty()) {
        return std::nullopt;
    }
    return note;
}

} // namespace varnel_desktop::view::model::settings
