#pragma once
// Which typed addresses the Settings screen keeps. An address field commits its text only when it parses:
// a half-typed port would restart the server elsewhere and a half-typed host would be another computer that
// gets the token.
//
// Usage:
//     if (model::settings::server_address_parses(typed)) { prefs.update(changes::server_url(typed)); }

#include <string_view>

namespace varnel_desktop::view::model::settings {

// An absolute http or https address with a host (and a port that is a number, when there is one), no user
// name or password.
bool server_address_parses(std::string_view text);
// Empty (the built-in relay) or an address as above.
bool relay_address_parses(std::string_view text);

} // namespace varnel_desktop::view::model::settings
