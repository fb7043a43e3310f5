/*
 * Builds small closures that each write one setting, or a few that belong together, into the
 * preferences record. Calling a builder changes nothing: the record is written only when
 * `Global::update` runs the closure on it, after which the update saves the record. Each closure
 * owns its value, so it may outlive the caller's argument. Those marked `mutable` move their
 * captured value into the record and are therefore good for one run.
 */
#include "prefs/changes.hpp"

namespace varnel_desktop::prefs {

void signed_out_settings(Prefs& prefs, std::string_view mac_id) {
    // With no account stored there is nothing to compare and the record stays as it is. With "A"
    // stored, signing out "B" leaves both fields alone; signing out "A" clears the account and the
    // switch.
    if (prefs.relay_account && prefs.relay_account->mac_id == mac_id) {
        prefs.relay_account.reset();
        prefs.relay_enabled = false;
    }
}

namespace changes {

Change theme(std::string family_id) {
    return [id = std::move(family_id)](Prefs& p) mutable { p.theme = std::move(id); };
}

Change mode(std::string_view chosen) {
    // The view is turned into an enumeration value here, before the closure exists, so the closure
    // never refers to the caller's text. The match is exact: "Light" ends up as `system`.
    const Appearance appearance = chosen == "light"  ? Appearance::light
                                  : chosen == "dark" ? Appearance::dark
                                                     : Appearance::system;
    return [appearance](Prefs& p) { p.appearance = appearance; };
}

Change server_url(std::string text) {
    return [text = std::move(text)](Prefs& p) mutable { p.server_url = std::move(text); };
}

Change share_location(bool on) {
    return [on](Prefs& p) { p.share_location = on; };
}

Change relay_enabled(bool on) {
    return [on](Prefs& p) { p.relay_enabled = on; };
}

Change relay_url(std::string text) {
    return [text = std::move(text)](Prefs& p) mutable { p.relay_url = std::move(text); };
}

Change relay_token(std::string text) {
    return [text = std::move(text)](Prefs& p) mutable { p.relay_token = std::move(text); };
}

Change keep_awake(std::string_view chosen) {
    // Same early conversion as in `mode`; an empty or unknown spelling gives `on_ac`.
    const KeepAwake policy = chosen == "always"  ? KeepAwake::always
                             : chosen == "never" ? KeepAwake::never
                                                 : KeepAwake::on_ac;
    return [policy](Prefs& p) { p.keep_awake = policy; };
}

Change share_usage(bool on) {
    return [on](Prefs& p) { p.share_usage = on; };
}

Change auto_update(bool on) {
    return [on](Prefs& p) { p.auto_update = on; };
}

Change crash_reports(bool automatic) {
    return [automatic](Prefs& p) {
        p.crash_reports_auto = automatic;
        // Set for a refusal too: `crash_reports(false)` stores "not automatic" and "already
        // asked".
        p.crash_reports_asked = true;
    };
}

Change signed_in(RelayAccount account) {
    return [account = std::move(account)](Prefs& p) mutable {
        p.relay_account = std::move(account);
        p.relay_enabled = true;
    };
}

Change signed_out(std::string mac_id) {
    // The closure keeps its own string and only lends a view of it to the sign-out rule, which
    // decides when the closure runs, against the account stored then.
    return [id = std::move(mac_id)](Prefs& p) { signed_out_settings(p, id); };
}

Change start_at_login(bool on) {
    return [on](Prefs& p) { p.start_at_login = on; };
}

Change login_item_explained() {
    return [](Prefs& p) { p.login_item_explained = true; };
}

Change setup_hidden() {
    return [](Prefs& p) { p.setup_hidden = true; };
}

Change sidebar_width(float width) {
    return [width](Prefs& p) { p.sidebar_width = width; };
}

Change sidebar(bool hidden, float width) {
    // Both fields change in one update, so they are saved together with one write.
    return [hidden, width](Prefs& p) {
        p.sidebar_hidden = hidden;
        p.sidebar_width = width;
    };
}

Change handoff_width(float width) {
    return [width](Prefs& p) { p.handoff_width = width; };
}

} // namespace changes

} // namespace varnel_desktop::prefs
