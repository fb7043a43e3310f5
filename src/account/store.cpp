/*
 * Puts the process's cache in front of the keychain. A save reaches the keychain first and the
 * cache after it, a removal goes the other way round, and a lookup asks the keychain when the
 * cache has nothing fresh. A store holds plain pointers to both, so they must outlive it, and
 * stores made with the same cache share what it remembers.
 */
#include "account/store.hpp"

#include "platform/logs/agent_log.hpp"

namespace varnel_desktop::account::store {

Store::Store() : Store(secret_service(), cache()) {}

Store::Store(const Keychain& keychain, Cache& cache) : keychain_(&keychain), cache_(&cache) {}

Result<std::optional<Credentials>> Store::load(std::string_view mac_id) const {
    const auto data = keychain_->get(mac_id);
    if (!data) {
        return std::unexpected(data.error());
    }
    if (!*data) {
        return std::optional<Credentials>();
    }
    auto credentials = credentials_from_json(**data);
    if (!credentials) {
        return std::unexpected("the keyring item isn't a sign-in");
    }
    // Readable JSON with an empty text counts as signed out, while unreadable JSON above is an
    // error.
    if (credentials->incomplete()) {
        return std::optional<Credentials>();
    }
    return std::optional<Credentials>(std::move(*credentials));
}

Result<void> Store::save(std::string_view mac_id, const Credentials& credentials) const {
    if (auto stored = keychain_->set(mac_id, to_json(credentials)); !stored) {
        return stored;
    }
    cache_->remember(std::string(mac_id), credentials);
    return {};
}

Result<void> Store::remove(std::string_view mac_id) const {
    // First, so that this process never serves the deleted credentials again, even if the delete fails.
    cache_->forget_cached();
    return keychain_->remove(mac_id);
}

std::optional<Credentials> Store::credentials(const prefs::RelayAccount& account) const {
    if (auto lookup = cache_->remembered(account.mac_id); lookup.age == Lookup::Age::fresh) {
        return std::move(lookup.credentials);
    }
    auto loaded = load(account.mac_id);
    if (!loaded) {
        platform::logs::agent_log::line("account: couldn't read this computer's sign-in: " + loaded.error());
    }
    // A missing item and a failed read both become none here and are remembered as such, so the
    // keychain isn't asked again while that answer is fresh.
    auto found = loaded.value_or(std::nullopt);
    cache_->remember(account.mac_id, found);
    return found;
}

} // namespace varnel_desktop::account::store
