#pragma once
// Signing this computer in to its relay account through the browser (PKCE, RFC 7636, method S256):
//
//     auto pending = account::begin(*account::server_for(relay), account::mac_name());   // does not block
//     if (!pending) return show(pending.error().message(account::host_of(server)));
//     account::open_in_browser(pending->url());                    // account/browser.hpp
//     // in a background task, never on the UI thread:
//     auto signed_in = std::move(*pending).finish(cancel);        // up to 600 s, plus the code exchange
//     if (signed_in) signed_in = account::keep(std::move(*signed_in), cancel, account::store::Store());
//     if (signed_in) prefs::update(…, [&](prefs::Prefs& p) { account::signed_in_settings(p, *signed_in); });
//
// The browser comes back to a listener on 127.0.0.1 with a one-time code, which is exchanged with the
// verifier for a Mac token; the browser is answered once the exchange has ended, with how it ended.

#include "account/addresses.hpp"
#include "account/callback_listener.hpp"
#include "account/exchange.hpp"
#include "account/failure.hpp"
#include "account/mac_name.hpp"
#include "account/store.hpp"
#include "prefs/prefs.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace varnel_desktop::account {

// One started sign-in; another attempt needs a new `begin`.
class Pending {
public:
    const std::string& url() const { return url_; } // to open in the browser
    std::uint16_t port() const { return listener_.port(); }

    // Waits for the browser, exchanges the code, answers the browser with the outcome and closes the
    // listener. `cancel` is the caller's; it is not looked at during the exchange.
    [[nodiscard]] std::expected<SignedIn, Failure> finish(const std::atomic<bool>& cancel,
                                                          const Waits& waits = {}) &&;

private:
    friend std::expected<Pending, Failure> begin(std::string_view server, std::string_view name);
    Pending(std::string verifier, std::string state, std::string server, std::string url,
            CallbackListener listener);

    std::string verifier_; // secret: only the exchange sends it
    std::string state_;
    std::string server_;
    std::string url_;
    CallbackListener listener_;
};

// Binds the listener and draws the verifier and the state; the server must be an https host or loopback
// http. The browser address is {server}/account/add-mac/?challenge=…&port=…&state=…&name=….
[[nodiscard]] std::expected<Pending, Failure> begin(std::string_view server, std::string_view name);

// Stores the credentials under the Mac id; a cancel seen first, or a failed store, revokes the token.
[[nodiscard]] std::expected<SignedIn, Failure> keep(SignedIn signed_in, const std::atomic<bool>& cancel,
                                                    const store::Store& store);

// What a finished sign-in changes in the preferences: the account recorded, the relay switched on.
void signed_in_settings(prefs::Prefs& prefs, const SignedIn& signed_in);

} // namespace varnel_desktop::account
