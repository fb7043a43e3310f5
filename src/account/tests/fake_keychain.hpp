/*
 * Stands in for the Secret Service in tests, with one mutex around its state so that the code
 * under test may run on another thread. A failure set by the test is the answer to reads and
 * writes until it is cleared with none, but removals still succeed. The test's own access to the
 * items bypasses both the failure and the read count.
 */
#pragma once
// A keychain in memory that counts its reads and can be told to fail.

#include "account/keychain.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace account_test {

namespace store = varnel_desktop::account::store;

class FakeKeychain final : public store::Keychain {
public:
    store::Result<std::optional<std::string>> get(std::string_view account) const override {
        const std::lock_guard lock(mutex_);
        // Counted before the failure is looked at, so a failed read counts too.
        ++reads_;
        if (failure_) {
            return std::unexpected(*failure_);
        }
        const auto found = items_.find(std::string(account));
        return found == items_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    store::Result<void> set(std::string_view account, std::string_view data) const override {
        const std::lock_guard lock(mutex_);
        if (failure_) {
            return std::unexpected(*failure_);
        }
        items_[std::string(account)] = std::string(data);
        return {};
    }
    // Erasing a missing item does nothing, which keeps the interface's rule that this is no
    // failure.
    store::Result<void> remove(std::string_view account) const override {
        const std::lock_guard lock(mutex_);
        items_.erase(std::string(account));
        return {};
    }

    void put(const std::string& account, std::string data) {
        const std::lock_guard lock(mutex_);
        items_[account] = std::move(data);
    }
    std::optional<std::string> item(const std::string& account) const {
        const std::lock_guard lock(mutex_);
        const auto found = items_.find(account);
        return found == items_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    void fail_with(std::optional<std::string> failure) {
        const std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
    }
    int reads() const {
        const std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    // The interface's methods are const, so whatever they change has to be mutable.
    mutable std::mutex mutex_;
    mutable std::map<std::string, std::string> items_;
    mutable int reads_ = 0;
    std::optional<std::string> failure_;
};

} // namespace account_test
