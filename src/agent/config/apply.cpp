#include "agent/config/apply.hpp"

#include "account/store.hpp"
#include "agent/config/relay_config.hpp"

#include <boost/asio/post.hpp>

namespace varnel_desktop::agent::config {

ApplySources ApplySources::system() {
    ApplySources sources;
    sources.read_keychain = [](const prefs::RelayAccount& account) {
        // The credentials themselves are dropped here: the apply that follows finds them in the cache.
        [[maybe_unused]] const auto found = account::store::Store().credentials(account);
    };
    return sources;
}

Apply::Apply(varnel::async::Watch<relay::Config> config, varnel::async::Watch<prefs::KeepAwake> keep_awake,
             boost::asio::any_io_executor blocking, ApplySources sources)
    : config_(std::move(config)), keep_awake_(std::move(keep_awake)), blocking_(std::move(blocking)),
      sources_(std::make_shared<const ApplySources>(std::move(sources))) {}

void Apply::now() const {
    if (!offer()) {
        return;
    }
    if (reading_->exchange(true)) {
        return; // one read at a time
    }
    boost::asio::post(blocking_, [self = *this] { self.read_then_apply(); });
}

bool Apply::offer() const {
    const prefs::Prefs prefs = sources_->load_prefs();
    keep_awake_.modify([&](prefs::KeepAwake& current) {
        const bool changed = current != prefs.keep_awake;
        current = prefs.keep_awake;
        return changed;
    });
    if (!prefs.relay_account) {
        sources_->cache->forget_cached(); // a sign-out drops the credentials of the earlier sign-in
    }
    const CachedConfig built = config_from_cache(prefs, *sources_->cache);
    config_.modify([&](relay::Config& current) {
        const bool changed = current != built.config;
        current = built.config;
        return changed;
    });
    return built.read_wanted && prefs.relay_enabled;
}

void Apply::read_then_apply() const {
    // Whatever happens, the flag is cleared, or no read would ever start again.
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag.store(false); }
    } const clear{*reading_};
    const prefs::Prefs prefs = sources_->load_prefs();
    if (prefs.relay_account && sources_->read_keychain) {
        sources_->read_keychain(*prefs.relay_account);
    }
    offer(); // never starts another read
}

} // namespace varnel_desktop::agent::config
