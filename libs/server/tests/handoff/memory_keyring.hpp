#pragma once
// A keyring in memory for the credential store's tests, whose calls can be made to fail or to keep other
// bytes than they were given, as a locked or misbehaving Secret Service would.

#include "server/handoff/t3/keyring.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace varnel_test {

class MemoryKeyring final : public varnel_server::handoff::t3::Keyring {
public:
    using ItemName = varnel_server::handoff::t3::ItemName;
    template <class T> using Result = varnel_server::handoff::t3::KeyringResult<T>;

    bool fail_get = false;
    bool fail_set = false;
    bool fail_remove = false;
    bool keeps_other_bytes = false;
    // Called inside every read, before it answers.
    std::function<void()> on_get{};

    Result<std::optional<std::string>> get(const ItemName& name) const override {
        if (on_get) {
            on_get();
        }
        const std::scoped_lock guard(mutex_);
        if (fail_get) {
            return std::unexpected("keyring: locked");
        }
        const auto found = items_.find(key(name));
        return found == items_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }

    Result<void> set(const ItemName& name, const std::string& data) const override {
        const std::scoped_lock guard(mutex_);
        if (fail_set) {
            return std::unexpected("keyring: locked");
        }
        items_[key(name)] = keeps_other_bytes ? data + "?" : data;
        return {};
    }

    Result<void> remove(const ItemName& name) const override {
        const std::scoped_lock guard(mutex_);
        if (fail_remove) {
            return std::unexpected("keyring: locked");
        }
        items_.erase(key(name));
        return {};
    }

    void put(const ItemName& name, std::string data) {
        const std::scoped_lock guard(mutex_);
        items_[key(name)] = std::move(data);
    }
    std::size_t size() const {
        const std::scoped_lock guard(mutex_);
        return items_.size();
    }

private:
    static std::pair<std::string, std::string> key(const ItemName& name) {
        return {name.account, name.endpoint};
    }

    mutable std::mutex mutex_;
    mutable std::map<std::pair<std::string, std::string>, std::string> items_;
};

} // namespace varnel_test
