#include "agent/config/keychain_config.hpp"

#include "account/store.hpp"
#include "agent/config/relay_config.hpp"

namespace varnel_desktop::agent::config {

relay::Config config_reading_keychain(const prefs::Prefs& prefs) {
    if (prefs.relay_account) {
        // Read into the process's cache, where the configuration below finds it.
        [[maybe_unused]] const auto found = account::store::Store().credentials(*prefs.relay_account);
    }
    return config_from_cache(prefs, account::store::cache()).config;
}

} // namespace varnel_desktop::agent::config
