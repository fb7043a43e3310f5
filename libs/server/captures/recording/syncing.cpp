/*
 * Flushes a file's data with fdatasync and a folder's entries with fsync, turning a failure into
 * an audio-file error that carries errno. Both counters go up before the system call, so failed
 * attempts count too. The hook, counters and setter share process-wide atomics.
 */
#include "server/captures/recording/syncing.hpp"

#include "common/descriptor.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace varnel_server::captures::recording {
namespace {

std::atomic<std::uint64_t> file_syncs{0};
std::atomic<std::uint64_t> folder_syncs{0};
std::atomic<std::shared_ptr<const BeforeSync>> before_sync;

// Reads errno, so it must run right after the failing call, before anything else can overwrite it.
Error sync_error(const std::filesystem::path& path) {
    return Error::audio_file(path, {errno, std::generic_category()});
}

} // namespace

Result<void> sync_data(int fd, const std::filesystem::path& path) {
    // The loaded pointer keeps the hook alive even if set_before_sync replaces it during the call.
    if (const auto hook = before_sync.load()) {
        (*hook)();
    }
    file_syncs.fetch_add(1, std::memory_order_relaxed);
    if (::fdatasync(fd) != 0) {
        return std::unexpected(sync_error(path));
    }
    return {};
}

Result<void> sync_folder(const std::filesystem::path& folder) {
    folder_syncs.fetch_add(1, std::memory_order_relaxed);
    const varnel::Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.is_open() || ::fsync(dir.get()) != 0) {
        return std::unexpected(sync_error(folder));
    }
    return {};
}

void set_before_sync(BeforeSync hook) {
    // An empty function is stored as null, which sync_data skips; calling it would throw.
    before_sync.store(hook ? std::make_shared<const BeforeSync>(std::move(hook)) : nullptr);
}

SyncCounts sync_counts() {
    return {file_syncs.load(std::memory_order_relaxed), folder_syncs.load(std::memory_order_relaxed)};
}

} // namespace varnel_server::captures::recording
