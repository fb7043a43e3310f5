/*
 * Builds the relay configuration in layers: the preferences give the base, a manual token is added
 * only without an account, and cached account credentials then replace token and address. Nothing
 * here blocks on a keychain read; the caller is told when one is wanted.
 */
#include "agent/config/relay_config.hpp"

#include "common/text.hpp"

#include <string_view>

namespace varnel_desktop::agent::config {
namespace {

std::string trimmed(std::string_view text) {
    return std::string(varnel::text::trim(text));
}

std::string without_trailing_slashes(std::string text) {
    // "host//" becomes "host", and a text of slashes alone becomes empty.
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

relay::Config base(const prefs::Prefs& prefs) {
    return relay::Config{.relay_url = prefs.relay_url_or_default(),
                         .token = {},
                         .enabled = prefs.relay_enabled,
                         .server_url = prefs::server_url(prefs)};
}

} // namespace

relay::Config config_at_start(const prefs::Prefs& prefs) {
    relay::Config config = base(prefs);
    if (!prefs.relay_account) {
        config.token = trimmed(prefs.relay_token);
    }
    return config;
}

CachedConfig config_from_cache(const prefs::Prefs& prefs, const account::store::Cache& cache) {
    CachedConfig out{.config = config_at_start(prefs), .read_wanted = false};
    if (!prefs.relay_account) {
        return out;
    }
    const account::store::Lookup found = cache.remembered(prefs.relay_account->mac_id);
    // Credentials that are present but not fresh are still used below while a read is wanted, so
    // the token needn't drop out during a refresh.
    out.read_wanted = found.age != account::store::Lookup::Age::fresh;
    if (found.credentials) {
        out.config.token = found.credentials->token;
        out.config.relay_url = without_trailing_slashes(trimmed(found.credentials->relay_url));
    }
    return out;
}

} // namespace varnel_desktop::agent::config
