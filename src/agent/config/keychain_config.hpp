#pragma once
// The relay configuration of the preferences with the signed-in account's token read from the keyring when
// the credentials cache holds nothing fresh: for the agent's threads that send to the account server, and
// the Diagnostics page. Blocks on the Secret Service: never on the agent's main thread nor the UI thread.

#include "prefs/prefs.hpp"
#include "relay/config.hpp"

namespace varnel_desktop::agent::config {

relay::Config config_reading_keychain(const prefs::Prefs& prefs);

} // namespace varnel_desktop::agent::config
