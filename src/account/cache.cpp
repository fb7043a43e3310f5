/*
 * Keeps one entry under a mutex and judges its age on each lookup; a stale entry is still
 * returned, marked as such, until it is replaced or forgotten.
 */
#include "account/cache.hpp"

namespace varnel_desktop::account::store {

Cache::Cache(Clock clock) : clock_(std::move(clock)) {}

Lookup Cache::remembered(std::string_view mac_id) const {
    std::optional<Entry> entry;
    {
        const std::lock_guard lock(mutex_);
        if (!entry_ || entry_->mac_id != mac_id) {
            return {};
        }
        entry = entry_;
    }
    // Whole seconds, as the lifetimes are counted.
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock_() - entry->stored_at);
    // The cast above drops fractions: an absence stored 29.9 s ago counts as 29 and is fresh,
    // while at 30 it is stale.
    const auto lifetime = entry->credentials ? found_lifetime : none_lifetime;
    return {.age = age < lifetime ? Lookup::Age::fresh : Lookup::Age::stale,
            .credentials = std::move(entry->credentials)};
}

void Cache::remember(std::string mac_id, std::optional<Credentials> credentials) {
    // Built before locking, so the mutex is held only for the move.
    Entry entry{.mac_id = std::move(mac_id), .credentials = std::move(credentials), .stored_at = clock_()};
    const std::lock_guard lock(mutex_);
    entry_ = std::move(entry);
}

void Cache::forget_cached() {
    const std::lock_guard lock(mutex_);
    entry_.reset();
}

Cache& cache() {
    static Cache process_cache;
    return process_cache;
}

} // namespace varnel_desktop::account::store
