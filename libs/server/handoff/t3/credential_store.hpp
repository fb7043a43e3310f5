#pragma once
// The stored authorization of one named T3 connection: one keyring item (keyring.hpp) per connection. A
// value found in the connection's credential file, where earlier builds kept it, is moved into the keyring
// when it is first read, and the file deleted; no value is ever written to a file.
//
// Every operation holds two locks: a mutex shared by all stores of the same credential file in this process,
// then an exclusive lock on a lock file beside the credential file, which other processes of the user that
// use the same data directory respect. All operations block: call them on the blocking pool. Every failure
// is one of five texts for the user (credential_texts.hpp).
//
//     auto store = CredentialStore::create(data_dir / "t3-credentials" / (id + ".json"), endpoint);
//     if (auto ready = store->preflight(); !ready) return fail(ready.error());
//     if (auto kept = store->set(credentials); !kept) …

#include "server/handoff/t3/keyring.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace varnel_server::handoff::t3 {

template <class T> using CredentialResult = std::expected<T, std::string>;

// How long an operation waits for another process to let go of the lock file.
struct LockWait {
    std::chrono::milliseconds poll{20};
    std::chrono::milliseconds limit{20'000};
    // Called once per operation when its first attempt finds the lock file held.
    std::function<void()> held{};
};

// The value `preflight` stores, reads back and deletes.
inline constexpr std::string_view probe_value = "Varnel storage availability check";

class CredentialStore {
public:
    // For the credential file at `credential_path` (its directory must exist) of the connection whose
    // normalised endpoint is `endpoint`.
    [[nodiscard]] static CredentialResult<CredentialStore>
    create(const std::filesystem::path& credential_path, std::string endpoint,
           std::shared_ptr<const Keyring> keyring = secret_service(), LockWait wait = {});

    // The stored value; none when nothing is stored.
    [[nodiscard]] CredentialResult<std::optional<std::string>> get() const;
    // Stores 1 to 4,096 bytes, reads them back, then deletes a legacy file.
    [[nodiscard]] CredentialResult<void> set(const std::string& value) const;
    // Deletes the legacy file, then the item; nothing stored is success.
    [[nodiscard]] CredentialResult<void> remove() const;
    // Whether the keyring can store, read back and delete a value: a probe item that is always removed.
    [[nodiscard]] CredentialResult<void> preflight() const;

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& lock_path() const { return lock_path_; }
    const ItemName& item() const { return item_; }

    struct FileMutex;

private:
    CredentialStore(std::shared_ptr<const Keyring> keyring, std::filesystem::path path,
                    std::filesystem::path lock_path, ItemName item, std::shared_ptr<FileMutex> lock,
                    LockWait wait);

    [[nodiscard]] CredentialResult<void>
    locked(const std::function<CredentialResult<void>()>& operation) const;
    [[nodiscard]] CredentialResult<std::optional<std::string>> read_item(const ItemName& name) const;
    [[nodiscard]] CredentialResult<void> write_item(const ItemName& name, const std::string& value) const;
    [[nodiscard]] CredentialResult<void> remove_item(const ItemName& name) const;
    [[nodiscard]] CredentialResult<std::optional<std::string>> move_legacy_value() const;

    std::shared_ptr<const Keyring> keyring_;
    std::filesystem::path path_;
    std::filesystem::path lock_path_;
    ItemName item_;
    std::shared_ptr<FileMutex> lock_;
    LockWait wait_;
};

} // namespace varnel_server::handoff::t3
