#pragma once
// Keeps the agent's relay configuration and keep-awake setting in step with `preferences.json` and the
// account's keychain item. The preferences poller runs it every 2 s and a `ReloadPrefs` command at once; both
// on the agent's main thread, which never reads the keychain: a wanted read runs on a blocking worker, one at
// a time, and applies again once it is done.
//
//     agent::config::Apply apply(config_watch, keep_awake_watch, blocking_pool.get_executor());
//     apply.now();

#include "account/cache.hpp"
#include "common/async/watch.hpp"
#include "prefs/prefs.hpp"
#include "relay/config.hpp"

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>

namespace varnel_desktop::agent::config {

struct ApplySources {
    std::function<prefs::Prefs()> load_prefs = [] { return prefs::Prefs::load(); };
    account::store::Cache* cache = &account::store::cache();
    // Reads the account's keychain item unless the cache became fresh meanwhile, and caches what it found.
    std::function<void(const prefs::RelayAccount&)> read_keychain;

    // The process's preferences, credentials cache and Secret Service.
    static ApplySources system();
};

// Copies share the watches and the flag that keeps keychain reads from overlapping.
class Apply {
public:
    Apply(varnel::async::Watch<relay::Config> config, varnel::async::Watch<prefs::KeepAwake> keep_awake,
          boost::asio::any_io_executor blocking, ApplySources sources = ApplySources::system());

    // Loads the preferences and offers the configuration and keep-awake setting; their readers wake only on a
    // real change. Starts a keychain read when one is wanted, the relay is on and none is running.
    void now() const;

    // Whether a keychain read is running.
    bool reading() const { return reading_->load(); }

private:
    // Steps 1 to 5 of `now`; answers whether a keychain read is wanted and the relay is on.
    bool offer() const;
    void read_then_apply() const;

    // Handles on shared values: offering to them changes no member of this object.
    mutable varnel::async::Watch<relay::Config> config_;
    mutable varnel::async::Watch<prefs::KeepAwake> keep_awake_;
    boost::asio::any_io_executor blocking_;
    std::shared_ptr<const ApplySources> sources_;
    std::shared_ptr<std::atomic<bool>> reading_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace varnel_desktop::agent::config
