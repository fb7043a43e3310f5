#pragma once
// The account row of the Secure Relay page as plain data: what the Settings screen remembers of the last
// sign-in or sign-out (`AccountView`), what the row shows for it given the preferences and the relay's
// status (`account_row`), and the sentence a sign-out ends with (`sign_out_note`).
//
// Usage:
//     const AccountRow row = account_row(view, prefs.get(), agent.state().status);
//     if (std::holds_alternative<AccountRow::SignIn>(row.body)) { … a "Sign in" button … }

#include "prefs/prefs.hpp"
#include "relay/relay_state.hpp"

#include <optional>
#include <string>
#include <variant>

namespace varnel_desktop::view::model::settings {

struct AccountView {
    enum class Stage { idle, waiting, failed };
    Stage stage = Stage::idle;
    std::string failure{};             // the sentence while `stage` is failed
    std::optional<std::string> note{}; // how the last sign-out ended
    bool signing_out = false;
    bool no_plan = false; // the last sign-in's account had no active plan

    friend bool operator==(const AccountView&, const AccountView&) = default;
};

inline constexpr std::string_view waiting_text =
    "Waiting for you in your browser: sign in there if it asks, then click Add this computer.";
inline constexpr std::string_view own_relay_text =
    "This relay isn't one of Varnel's, so there's no account to sign in to: it uses the address and token "
    "under Use a different relay.";
inline constexpr std::string_view no_plan_text =
    "This account has no active plan, so the relay won't connect yet. Subscribe on the account page and it "
    "connects by itself.";
inline constexpr std::string_view inactive_status = "The relay account isn't active";

struct AccountRow {
    struct Waiting {
        friend bool operator==(const Waiting&, const Waiting&) = default;
    };
    // The relay has no account server: only the explanation.
    struct OwnRelay {
        friend bool operator==(const OwnRelay&, const OwnRelay&) = default;
    };
    struct SignIn {
        std::string invitation;             // names the account server's host
        std::optional<std::string> failure; // the last sign-in's failure
        friend bool operator==(const SignIn&, const SignIn&) = default;
    };
    struct SignedIn {
        std::string line; // "Signed in as …", or "Signed in"
        bool signing_out = false;
        bool no_plan = false;
        std::optional<std::string> account_page; // the "Open account page" button's address
        friend bool operator==(const SignedIn&, const SignedIn&) = default;
    };
    std::variant<Waiting, OwnRelay, SignIn, SignedIn> body;
    std::optional<std::string> note{};

    friend bool operator==(const AccountRow&, const AccountRow&) = default;
};

AccountRow account_row(const AccountView& view, const prefs::Prefs& prefs, const relay::Status& status);

// What a sign-out leaves to do: the revoke's error, the stored copy's deletion error, or none when both
// worked. `mac_name` is the name the computer was added under, `account_url` the account server's address.
std::optional<std::string> sign_out_note(const std::optional<std::string>& revoke_error,
                                         const std::optional<std::string>& delete_error,
                                         const std::string& mac_name, const std::string& account_url);

} // namespace varnel_desktop::view::model::settings
