#pragma once
// Putting audio on the disk before it is acknowledged: the bytes of a file, and the entries of its folder
// once a file there was created, renamed, truncated or deleted. A power loss then never leaves a row
// counting audio its file lacks, nor a file under a name the folder forgot. (It may take a row's count of
// the last chunks, whose commit waits for no disk: recovery counts those from the file.)

#include "server/captures/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace varnel_server::captures::recording {

// Waits until the file's bytes and its length are on the disk.
[[nodiscard]] Result<void> sync_data(int fd, const std::filesystem::path& path);
// Waits until the folder's entries are on the disk.
[[nodiscard]] Result<void> sync_folder(const std::filesystem::path& folder);

// How many of each this process has made, so a test can see that a step synced.
struct SyncCounts {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
};
SyncCounts sync_counts();

// Called before each file sync when set: how a test makes the disk slow. Not set outside tests.
using BeforeSync = std::function<void()>;
void set_before_sync(BeforeSync hook);

} // namespace varnel_server::captures::recording
