#pragma once
// Every change the desktop app makes to its preferences, by where it comes from, each ready for
// `Global::update`. Select values are the enumeration spellings of the file; a value that is none of them
// gives the enumeration's default. Texts are stored as they stand.
//
// Usage:
//     global.update(prefs::changes::mode(chosen));        // "light", "dark", anything else: "system"

#include "prefs/global.hpp"

#include <string>
#include <string_view>

namespace varnel_desktop::prefs {

// The sign-out rule: the record forgets the account only when it is the signed-out computer's (the ids equal
// byte for byte), and then the relay is switched off too; otherwise nothing changes.
void signed_out_settings(Prefs& prefs, std::string_view mac_id);

namespace changes {

// Settings, Appearance page.
Change theme(std::string family_id);
Change mode(std::string_view chosen);
// Settings, Connectors page. The caller of `share_location` then switches location sharing on or off.
Change server_url(std::string text);
Change share_location(bool on);
// Settings, Secure Relay page.
Change relay_enabled(bool on);
Change relay_url(std::string text);
Change relay_token(std::string text);
Change keep_awake(std::string_view chosen);
Change share_usage(bool on);
// Settings, About page.
Change auto_update(bool on);
// The automatic crash reports toggle, or the choice on the setup card: the question is answered either way.
Change crash_reports(bool automatic);
// A finished sign-in switches the relay on, also when the user had switched it off.
Change signed_in(RelayAccount account);
// A sign-out of the computer with this id; the record is saved even when it changes nothing.
Change signed_out(std::string mac_id);
// The login item.
Change start_at_login(bool on);
Change login_item_explained();
// The main window.
Change setup_hidden();
Change sidebar_width(float width);
Change sidebar(bool hidden, float width);
Change handoff_width(float width);

} // namespace changes

} // namespace varnel_desktop::prefs
