#pragma once
// The credential store of the relay account: one keychain item per Mac id holding its `Credentials`, and the
// process's cache in front of it. `preferences.json` holds only the non-secret half (`relay_account`); the
// token is never written to a file. Everything but the cache blocks on the keychain.
//
// Usage:
//     const account::store::Store store;
//     if (auto saved = store.save(signed_in.mac_id, signed_in.credentials); !saved) return
//     fail(saved.error()); const auto found = store.credentials(*prefs.relay_account);   // from the cache
//     while it is fresh

#include "account/cache.hpp"
#include "account/credentials.hpp"
#include "account/keychain.hpp"
#include "prefs/prefs.hpp"

#include <optional>
#include <string_view>

namespace varnel_desktop::account::store {

class Store {
public:
    // The Secret Service and the process's cache.
    Store();
    Store(const Keychain& keychain, Cache& cache);

    // None when there is no item or one of its three texts is empty; fails with the keychain's text or
    // "the Keychain item isn't a sign-in".
    [[nodiscard]] Result<std::optional<Credentials>> load(std::string_view mac_id) const;
    // Writes and reads back the item, then remembers the credentials; on failure the cache stays as it was.
    [[nodiscard]] Result<void> save(std::string_view mac_id, const Credentials& credentials) const;
    // Forgets the cache first, whatever follows, then deletes the item; a missing item is no failure.
    [[nodiscard]] Result<void> remove(std::string_view mac_id) const;

    // The credentials of the signed-in account: the cache's while fresh, else read from the keychain and
    // remembered. A failed read logs one line and counts as none; a stale value is never given.
    std::optional<Credentials> credentials(const prefs::RelayAccount& account) const;

private:
    const Keychain* keychain_;
    Cache* cache_;
};

} // namespace varnel_desktop::account::store
