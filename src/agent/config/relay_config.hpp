#pragma once
// The relay link's configuration as the preferences and the account's credentials make it:
//     server_url  `VARNEL_URL` when set (even empty), else the `server_url` preference as stored;
//     enabled     the `relay_enabled` preference;
//     no account: the preferences' relay address (or the default) and `relay_token` trimmed;
//     account with credentials in hand: their token as stored and their `relayUrl` trimmed, without
//     trailing "/"; account without credentials in hand: the preferences' relay address and no token.

#include "account/cache.hpp"
#include "prefs/prefs.hpp"
#include "relay/config.hpp"

namespace varnel_desktop::agent::config {

// At start-up: never looks for credentials, so start-up never waits for the keychain.
relay::Config config_at_start(const prefs::Prefs& prefs);

struct CachedConfig {
    relay::Config config;
    bool read_wanted = false; // the cache held nothing fresh for the signed-in account
};

// Looks only in the credentials cache, never in the keychain.
CachedConfig config_from_cache(const prefs::Prefs& prefs, const account::store::Cache& cache);

} // namespace varnel_desktop::agent::config
