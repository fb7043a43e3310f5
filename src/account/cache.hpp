#pragma once
// One process-wide memory of the last credentials looked up, so that the agent's configuration check every
// 2 s never waits on the keychain: stored credentials are good for 300 s, a stored absence for 30 s.

#include "account/credentials.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::account::store {

struct Lookup {
    enum class Age {
        fresh,   // within its time to live
        stale,   // older than its time to live
        missing, // nothing remembered, or for another Mac id
    };
    Age age = Age::missing;
    std::optional<Credentials> credentials; // fresh and stale only; none is a remembered absence
};

class Cache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds found_lifetime{300};
    static constexpr std::chrono::seconds none_lifetime{30};

    explicit Cache(Clock clock = std::chrono::steady_clock::now);

    // Never touches the keychain.
    Lookup remembered(std::string_view mac_id) const;
    // Replaces the one entry, stamped with the current instant.
    void remember(std::string mac_id, std::optional<Credentials> credentials);
    void forget_cached();

private:
    struct Entry {
        std::string mac_id;
        std::optional<Credentials> credentials;
        std::chrono::steady_clock::time_point stored_at;
    };

    Clock clock_;
    mutable std::mutex mutex_;
    std::optional<Entry> entry_;
};

// The process's cache, empty at start.
Cache& cache();

} // namespace varnel_desktop::account::store
