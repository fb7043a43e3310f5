/*
 * Keeps one credential per file path in the keyring, and moves a value found in the older private
 * file there on first read. Each public operation runs inside `locked`, which takes the mutex
 * shared by this process's stores of the file and then a file lock against other processes. The
 * item helpers and `move_legacy_value` take no lock themselves, so they must be called from inside
 * such an operation. Calling a public operation from within another would block on the same mutex.
 * Writes are read back before the older file is deleted.
 */
#include "server/handoff/t3/credential_store.hpp"

#include "common/crypto.hpp"
#include "common/descriptor.hpp"
#include "common/encoding.hpp"
#include "server/handoff/t3/credential_texts.hpp"
#include "server/handoff/t3/private_file.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <system_error>
#include <thread>
#include <utility>

namespace varnel_server::handoff::t3 {

// One per credential file in the process. An operation that ends by an exception while holding it marks it
// broken: what it left in the keyring or the files is unknown, so the file's later operations refuse until
// every store of it is gone.
struct CredentialStore::FileMutex {
    std::mutex mutex;
    // Read and written only with `mutex` held. An error that is returned, not thrown, leaves it
    // unset.
    bool broken = false;
};

namespace {

std::unexpected<std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

constexpr std::string_view lock_file_prefix = ".t3-credential-lock-";

// Lock-file path to the mutex every store of that file shares, while any store holds it.
struct Locks {
    std::mutex mutex;
    std::map<std::filesystem::path, std::weak_ptr<CredentialStore::FileMutex>> by_path;
};

Locks& locks() {
    static Locks all;
    return all;
}

// Stores of one lock path get the same mutex as long as one of them lives. The map holds weak
// pointers, so the last store to go frees the mutex and its broken mark with it, and the next
// store starts afresh. Expired entries are swept on each call to keep the map from growing.
std::shared_ptr<CredentialStore::FileMutex> shared_mutex_for(const std::filesystem::path& lock_path) {
    Locks& all = locks();
    const std::scoped_lock guard(all.mutex);
    std::erase_if(all.by_path, [](const auto& entry) { return entry.second.expired(); });
    if (auto alive = all.by_path[lock_path].lock()) {
        return alive;
    }
    auto made = std::make_shared<CredentialStore::FileMutex>();
    all.by_path[lock_path] = made;
    return made;
}

std::string new_uuid() {
    return boost::uuids::to_string(boost::uuids::random_generator()());
}

// The lock on the file lasts while the descriptor is open.
[[nodiscard]] CredentialResult<varnel::Descriptor> lock_processes(const std::filesystem::path& lock_path,
                                                                  const LockWait& wait) {
    auto file = open_lock_file(lock_path);
    if (!file) {
        return std::unexpected(std::move(file.error()));
    }
    const auto deadline = std::chrono::steady_clock::now() + wait.limit;
    bool told = false;
    // The lock is tried without blocking so that the wait can end at the deadline; at least one
    // try is made even with a limit of zero. An interrupted call is simply repeated, and an error
    // other than "held elsewhere" ends the wait at once.
    while (::flock(file->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            return fail(storage_busy);
        }
        // Called at most once per wait, on the first failed try. The caller still holds the file's
        // mutex here, so the callback must not use a store of the same file.
        if (!told && wait.held) {
            wait.held();
        }
        told = true;
        std::this_thread::sleep_for(wait.poll);
    }
    return std::move(*file);
}

} // namespace

CredentialStore::CredentialStore(std::shared_ptr<const Keyring> keyring, std::filesystem::path path,
                                 std::filesystem::path lock_path, ItemName item,
                                 std::shared_ptr<FileMutex> lock, LockWait wait)
    : keyring_(std::move(keyring)), path_(std::move(path)), lock_path_(std::move(lock_path)),
      item_(std::move(item)), lock_(std::move(lock)), wait_(std::move(wait)) {}

CredentialResult<CredentialStore> CredentialStore::create(const std::filesystem::path& credential_path,
                                                          std::string endpoint,
                                                          std::shared_ptr<const Keyring> keyring,
                                                          LockWait wait) {
    const auto directory = credential_path.parent_path();
    const auto name = credential_path.filename();
    if (directory.empty() || name.empty()) {
        return fail(files_not_private);
    }
    std::error_code error;
    // Resolving the directory gives paths through a symbolic link the same lock and keyring
    // account as the direct path. The file name is left unresolved, as the file itself need not
    // exist.
    const auto real_directory = std::filesystem::canonical(directory, error);
    if (error) {
        return fail(files_not_private);
    }
    auto path = real_directory / name;
    // The digest of the full path serves both as the lock file's suffix and as the keyring
    // account, so changing how it is made would lose sight of stored credentials.
    const auto digest =
        varnel::encoding::hex(varnel::crypto::sha256(varnel::crypto::bytes_of(path.native())));
    auto lock_path = real_directory / (std::string(lock_file_prefix) + digest);
    auto lock = shared_mutex_for(lock_path);
    return CredentialStore(std::move(keyring), std::move(path), std::move(lock_path),
                           ItemName{digest, std::move(endpoint)}, std::move(lock), std::move(wait));
}

// Threads of this process queue on the mutex, without a time limit; only the holder goes on to
// compete with other processes for the file lock. On the way out the file lock is released before
// the mutex, as locals are destroyed in reverse order. A failure to get the file lock does not
// mark the store broken, because the operation has not begun.
CredentialResult<void>
CredentialStore::locked(const std::function<CredentialResult<void>()>& operation) const {
    const std::scoped_lock guard(lock_->mutex);
    if (lock_->broken) {
        return fail(storage_unavailable);
    }
    const auto file = lock_processes(lock_path_, wait_);
    if (!file) {
        return std::unexpected(file.error());
    }
    try {
        return operation();
    } catch (...) {
        lock_->broken = true;
        throw;
    }
}

// The keyring's own texts are left out: the user sees only what to do.
CredentialResult<std::optional<std::string>> CredentialStore::read_item(const ItemName& name) const {
    auto value = keyring_->get(name);
    if (!value || (*value && (*value)->size() > max_credential_bytes)) {
        return fail(storage_unavailable);
    }
    return std::move(*value);
}

CredentialResult<void> CredentialStore::write_item(const ItemName& name, const std::string& value) const {
    if (!keyring_->set(name, value)) {
        return fail(storage_unavailable);
    }
    return {};
}

CredentialResult<void> CredentialStore::remove_item(const ItemName& name) const {
    if (!keyring_->remove(name)) {
        return fail(storage_unavailable);
    }
    return {};
}

// A value only the legacy file holds goes into the keyring; the file is deleted once the keyring gives the
// same bytes back, so a failure on the way loses nothing.
CredentialResult<std::optional<std::string>> CredentialStore::move_legacy_value() const {
    auto legacy = read_private(path_);
    if (!legacy || !*legacy) {
        return legacy;
    }
    if (auto written = write_item(item_, **legacy); !written) {
        return std::unexpected(std::move(written.error()));
    }
    const auto kept = read_item(item_);
    if (!kept) {
        return std::unexpected(kept.error());
    }
    // A keyring that reports success but gives back something else must not cost the only good
    // copy, so the file stays.
    if (*kept != *legacy) {
        return fail(storage_unavailable);
    }
    if (auto removed = remove_private(path_); !removed) {
        return std::unexpected(std::move(removed.error()));
    }
    return legacy;
}

CredentialResult<std::optional<std::string>> CredentialStore::get() const {
    // The outcome of the read travels in `result`, while `done` carries only a failure to get the
    // locks. No item and no older file is a success with no value.
    CredentialResult<std::optional<std::string>> result;
    auto done = locked([&]() -> CredentialResult<void> {
        result = read_item(item_);
        if (result && !*result) {
            result = move_legacy_value();
        }
        return {};
    });
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    return result;
}

CredentialResult<void> CredentialStore::set(const std::string& value) const {
    return locked([&]() -> CredentialResult<void> {
        // The same upper limit as in `read_item`, so a value accepted here is not refused for its
        // size when read back.
        if (value.empty() || value.size() > max_credential_bytes) {
            return fail(invalid_credential_size);
        }
        if (auto written = write_item(item_, value); !written) {
            return written;
        }
        const auto kept = read_item(item_);
        if (!kept) {
            return std::unexpected(kept.error());
        }
        if (*kept != value) {
            return fail(storage_unavailable);
        }
        // The keyring holds the new value: a legacy file would only hold an older one.
        return remove_private(path_);
    });
}

CredentialResult<void> CredentialStore::remove() const {
    return locked([&]() -> CredentialResult<void> {
        // A legacy file that cannot be deleted keeps the item too, so the two never disagree.
        if (auto removed = remove_private(path_); !removed) {
            return removed;
        }
        // The item goes last: if it went first and the file stayed, the next `get` would move the
        // old value back into the keyring.
        return remove_item(item_);
    });
}

CredentialResult<void> CredentialStore::preflight() const {
    return locked([&]() -> CredentialResult<void> {
        // A fresh account name keeps the trial from overwriting the real credential or meeting
        // another trial's item.
        const ItemName probe{item_.account + ".probe." + new_uuid(), item_.endpoint};
        const std::string value(probe_value);
        if (auto written = write_item(probe, value); !written) {
            return written;
        }
        const auto read = read_item(probe);
        // The probe is removed before the read is judged, so a failed or wrong read does not leave
        // it behind in the keyring.
        const auto removed = remove_item(probe);
        if (!removed) {
            return removed;
        }
        if (!read) {
            return std::unexpected(read.error());
        }
        if (*read != value) {
            return fail(storage_unavailable);
        }
        return {};
    });
}

} // namespace varnel_server::handoff::t3
