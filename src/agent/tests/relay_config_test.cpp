// The relay configuration built from the preferences and the credentials cache, and the apply step that keeps
// the agent's watches in step with them.

#include "agent/config/apply.hpp"
#include "agent/config/relay_config.hpp"
#include "tests/support/scoped_env.hpp"

#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace {

namespace agent = varnel_desktop::agent;
namespace prefs = varnel_desktop::prefs;
namespace relay = varnel_desktop::relay;
namespace store = varnel_desktop::account::store;
using namespace std::chrono_literals;

// Time stands still until a test moves `now`. The reader holds a pointer to this object, so a
// Clock has to outlive the cache built on it and stay where it is.
struct Clock {
    std::chrono::steady_clock::time_point now{};
    store::Cache::Clock reader() {
        return [this] { return now; };
    }
};

// The preferences' own token is filled in on purpose: with an account present it must not turn up
// in any configuration, even when the account has no token to offer.
prefs::Prefs signed_in(bool relay_on) {
    prefs::Prefs p;
    p.relay_enabled = relay_on;
    p.relay_account =
        prefs::RelayAccount{.mac_id = "mac-1", .email = std::nullopt, .account_url = "https://a"};
    p.relay_token = "ignored-with-an-account";
    return p;
}

const store::Credentials credentials{
    .token = " tok-1 ", .relay_url = " https://eu.relay.test// ", .account_url = "https://a"};

TEST(RelayConfig, FieldsFollowThePreferencesTheAccountAndTheEnvironment) {
    Clock clock;
    store::Cache fresh(clock.reader());
    fresh.remember("mac-1", credentials);
    store::Cache empty(clock.reader());

    prefs::Prefs plain;
    plain.relay_token = "  tok-plain \t";
    plain.relay_url = " https://mine.test/ ";
    plain.server_url = "http://127.0.0.1:9000";
    plain.relay_enabled = true;

    // `want` lists the relay address, the token, whether the relay is on, and the server address.
    // `varnel_url` separates an unset variable (nullopt) from one set to an empty string, which
    // still overrides the preferences.
    const struct {
        const char* name;
        prefs::Prefs prefs;
        const store::Cache* cache;
        std::optional<std::string> varnel_url;
        relay::Config want;
        bool read_wanted;
    } cases[] = {
        {"no account: the preferences, trimmed",
         plain,
         &empty,
         std::nullopt,
         {"https://mine.test", "tok-plain", true, "http://127.0.0.1:9000"},
         false},
        {"VARNEL_URL wins, even empty",
         plain,
         &empty,
         "",
         {"https://mine.test", "tok-plain", true, ""},
         false},
        {"VARNEL_URL set",
         plain,
         &empty,
         "http://127.0.0.1:1",
         {"https://mine.test", "tok-plain", true, "http://127.0.0.1:1"},
         false},
        {"account with fresh credentials: their token as stored, their relay trimmed",
         signed_in(true),
         &fresh,
         std::nullopt,
         {"https://eu.relay.test", " tok-1 ", true, "http://127.0.0.1:8787"},
         false},
        {"account with nothing cached: the default relay, no token, a read",
         signed_in(false),
         &empty,
         std::nullopt,
         {std::string(prefs::default_relay_url), "", false, "http://127.0.0.1:8787"},
         true},
    };
    for (const auto& c : cases) {
        // Lives for one turn of the loop, so each case builds its configuration under its own
        // value and leaves none to the next.
        const varnel_test::ScopedEnv env("VARNEL_URL", c.varnel_url);
        const auto built = agent::config::config_from_cache(c.prefs, *c.cache);
        EXPECT_EQ(built.config, c.want) << c.name;
        EXPECT_EQ(built.read_wanted, c.read_wanted) << c.name;
    }
}

TEST(RelayConfig, StartUpNeverUsesCredentials) {
    Clock clock;
    store::Cache fresh(clock.reader());
    fresh.remember("mac-1", credentials);
    const varnel_test::ScopedEnv env("VARNEL_URL", std::nullopt);
    EXPECT_EQ(agent::config::config_at_start(signed_in(true)).token, "");
    EXPECT_EQ(agent::config::config_at_start(signed_in(true)).relay_url, prefs::default_relay_url);
}

TEST(RelayConfig, StaleEntriesAreUsedAndAskForARead) {
    Clock clock;
    store::Cache cache(clock.reader());
    cache.remember("mac-1", credentials);
    // One second past the lifetime makes the entry stale but not gone: its token still serves
    // while a new read is asked for.
    clock.now += store::Cache::found_lifetime + 1s;
    const auto stale = agent::config::config_from_cache(signed_in(true), cache);
    EXPECT_EQ(stale.config.token, " tok-1 ");
    EXPECT_TRUE(stale.read_wanted);

    // Remembering nullopt records that the keychain held nothing. That answer has its own
    // lifetime, so it holds off further reads until `none_lifetime` has passed.
    cache.remember("mac-1", std::nullopt);
    EXPECT_FALSE(agent::config::config_from_cache(signed_in(true), cache).read_wanted); // a fresh absence
    clock.now += store::Cache::none_lifetime + 1s;
    EXPECT_TRUE(agent::config::config_from_cache(signed_in(true), cache).read_wanted);
}

// Apply against preferences and a keychain the test controls; the keychain read can be held open.
class ApplyStep : public ::testing::Test {
protected:
    agent::config::Apply make() {
        agent::config::ApplySources sources;
        sources.load_prefs = [this] {
            const std::lock_guard lock(mutex_);
            return prefs_;
        };
        sources.cache = &cache_;
        // Counts and announces the read before blocking, so `wait_reads` can return while the read
        // is still held. Waiting gives up the mutex, which lets the test change the preferences or
        // release the read; the credentials reach the cache only after that.
        sources.read_keychain = [this](const prefs::RelayAccount& account) {
            std::unique_lock lock(mutex_);
            ++reads_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !hold_reads_; });
            cache_.remember(account.mac_id, credentials);
        };
        return agent::config::Apply(config_, keep_awake_, pool_.get_executor(), std::move(sources));
    }
    void set_prefs(prefs::Prefs p) {
        const std::lock_guard lock(mutex_);
        prefs_ = std::move(p);
    }
    // The flag changes under the mutex so that a reader between testing it and going to sleep
    // can't miss the wake-up.
    void hold_reads(bool hold) {
        {
            const std::lock_guard lock(mutex_);
            hold_reads_ = hold;
        }
        changed_.notify_all();
    }
    bool wait_reads(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return reads_ >= count; });
    }
    int reads() {
        const std::lock_guard lock(mutex_);
        return reads_;
    }
    // Waits until the configuration's token is `token`.
    bool wait_token(const std::string& token) {
        for (;;) {
            const auto now = config_.snapshot();
            if (now.value.token == token) {
                return true;
            }
            std::promise<void> woke;
            config_.async_wait_change(now.version, [&](boost::system::error_code) { woke.set_value(); });
            if (woke.get_future().wait_for(20s) != std::future_status::ready) {
                return false;
            }
        }
    }

    // Guards `prefs_`, `reads_` and `hold_reads_`, which the test's thread shares with the
    // keychain reads.
    std::mutex mutex_;
    std::condition_variable changed_;
    prefs::Prefs prefs_;
    int reads_ = 0;
    bool hold_reads_ = false;
    store::Cache cache_;
    varnel::async::Watch<relay::Config> config_{relay::Config{}};
    varnel::async::Watch<prefs::KeepAwake> keep_awake_{prefs::KeepAwake::on_ac};
    // Declared after the cache, the watches and the mutex, so it is destroyed first and its
    // threads are joined while those still exist. Two threads leave room for a second read to run
    // beside a held one.
    boost::asio::thread_pool pool_{2};
    const varnel_test::ScopedEnv no_url_{"VARNEL_URL", std::nullopt};
};

TEST_F(ApplyStep, ASaveWithNoRelevantChangeWakesNoReader) {
    const auto apply = make();
    prefs::Prefs p;
    p.relay_enabled = true;
    p.keep_awake = prefs::KeepAwake::always;
    set_prefs(p);
    apply.now();
    // The first apply has moved both watches off their defaults, so these versions are the
    // baseline for the save that follows.
    const auto config_version = config_.snapshot().version;
    const auto awake_version = keep_awake_.snapshot().version;
    p.sidebar_width = 123; // nothing the agent reads
    set_prefs(p);
    apply.now();
    EXPECT_EQ(config_.snapshot().version, config_version);
    EXPECT_EQ(keep_awake_.snapshot().version, awake_version);
    EXPECT_EQ(keep_awake_.get(), prefs::KeepAwake::always);

    // The counterpart: a change the agent does read moves the version, so the equal versions above
    // mean something.
    p.relay_enabled = false;
    set_prefs(p);
    apply.now();
    EXPECT_FALSE(config_.get().enabled);
    EXPECT_NE(config_.snapshot().version, config_version);
}

TEST_F(ApplyStep, TheKeychainIsReadOnlyWhileTheRelayIsOnAndOneReadAtATime) {
    const auto apply = make();
    // An account with nothing cached wants a read, yet with the relay off none may start.
    set_prefs(signed_in(false));
    apply.now();
    EXPECT_FALSE(apply.reading());
    EXPECT_EQ(reads(), 0);
    EXPECT_EQ(config_.get().token, "");

    // Held before the apply; otherwise the read could finish before the extra applies arrive, and
    // they would test nothing.
    hold_reads(true);
    set_prefs(signed_in(true));
    apply.now();
    ASSERT_TRUE(wait_reads(1));
    apply.now(); // while the read runs: no second one
    apply.now();
    EXPECT_TRUE(apply.reading());
    hold_reads(false);
    // No further apply is called here: the end of the read has to bring the token into the
    // configuration by itself.
    EXPECT_TRUE(wait_token(" tok-1 "));
    EXPECT_EQ(config_.get().relay_url, "https://eu.relay.test");
    apply.now(); // the cache is fresh now
    // Blocks until the pool has run out of work, so a second read started by mistake would be in
    // the count. The pool takes no more work afterwards, so this comes last.
    pool_.wait();
    EXPECT_EQ(reads(), 1);
    EXPECT_FALSE(apply.reading());
}

TEST_F(ApplyStep, SigningOutForgetsTheCachedCredentials) {
    const auto apply = make();
    // Put in the cache directly, so the first apply has the token at once without waiting for a
    // read.
    cache_.remember("mac-1", credentials);
    set_prefs(signed_in(true));
    apply.now();
    EXPECT_EQ(config_.get().token, " tok-1 ");
    prefs::Prefs out;
    out.relay_enabled = true;
    out.relay_token = "tok-pref";
    set_prefs(out);
    apply.now();
    EXPECT_EQ(config_.get().token, "tok-pref");
    // Missing, not merely stale: a stale entry would still hand out its token if the same account
    // signed in again.
    EXPECT_EQ(cache_.remembered("mac-1").age, store::Lookup::Age::missing);
}

} // namespace
