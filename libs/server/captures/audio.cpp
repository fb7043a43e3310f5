/*
 * Keeps a capture's recording on disk: appending arriving bytes, and holding the older recording
 * aside while the device sends it again. Each capture has a main file and, during a resend,
 * possibly a previous one, both named by the store. A resend begins by setting the main file
 * aside; afterwards the older recording is either put back or compared with the new one, and the
 * longer is kept. Failed file calls are reported with the path and the system's error, while a
 * file that is already gone is mostly an ordinary case.
 */
#include "server/captures/audio.hpp"

#include "server/captures/log.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace varnel_server::captures::recording {
namespace fs = std::filesystem;

namespace {

// Closes its descriptor when it goes.
struct Descriptor {
    // Negative when the open failed; callers check it before use. Copying is deleted, so one
    // object closes it once.
    int fd;
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Takes the error from errno, so nothing that may change it can come between the failed call and
// this one.
Error file_error(const fs::path& path) {
    return Error::audio_file(path, last_error());
}

Result<fs::path> main_path(const store::Store& store, std::string_view id) {
    auto path = store.audio_path(id);
    if (!path) {
        return std::unexpected(Error::store(std::move(path.error())));
    }
    return std::move(*path);
}

Result<fs::path> previous_path(const store::Store& store, std::string_view id) {
    auto path = store.previous_audio_path(id);
    if (!path) {
        return std::unexpected(Error::store(std::move(path.error())));
    }
    return std::move(*path);
}

// The file's size, or none when it does not exist.
Result<std::optional<std::int64_t>> size_of(const fs::path& path) {
    // Only a missing path gives none; other failures are errors, so an unreadable folder is not
    // taken for an absent recording.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return std::unexpected(file_error(path));
    }
    return static_cast<std::int64_t>(info.st_size);
}

// Renames `from` over `to`; false when `from` does not exist.
Result<bool> rename_over(const fs::path& from, const fs::path& to) {
    // rename replaces an existing target in one step, so there is no moment without a file at that
    // path.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        return std::unexpected(file_error(from));
    }
    return true;
}

} // namespace

// ---- AudioFile ----

Result<AudioFile> AudioFile::append_to(const fs::path& path) {
    // Makes the file when missing, readable by its owner only. With O_APPEND each write goes to
    // the current end, also after the file has been cut back.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(file_error(path));
    }
    return AudioFile(fd, path);
}

// The moved-from object is left with -1, so its destructor does not close the descriptor that now
// belongs here.
AudioFile::AudioFile(AudioFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

AudioFile& AudioFile::operator=(AudioFile&& other) noexcept {
    // Moving an object onto itself would otherwise close the descriptor it is about to keep.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

AudioFile::~AudioFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Asks the open descriptor, not the path, so it measures the file being written even after a
// rename.
Result<std::int64_t> AudioFile::size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        return std::unexpected(file_error(path_));
    }
    return static_cast<std::int64_t>(info.st_size);
}

// Continues after short writes and interruptions. On an error the bytes already written stay in
// the file; cutting back to a size taken before the call removes them.
Result<void> AudioFile::write_all(std::span<const std::uint8_t> bytes) const {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(file_error(path_));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

// The length must not exceed the current size, or ftruncate would fill the gap with zeros.
void AudioFile::cut_back(std::int64_t length) const {
    // Best effort: the failure that led here is the one reported.
    static_cast<void>(::ftruncate(fd_, length));
}

// ---- Resend helpers ----

bool holds_more(const store::Store& store, const wire::Capture& stored,
                std::optional<std::int64_t> queued_bytes, bool cut_short) {
    // Only a recording known to be cut short and smaller than the stored one can lose: 1000 queued
    // bytes against 5000 stored go on, 5000 against 5000 do not. An unknown size gives false.
    if (!stored.has_audio || !queued_bytes || !cut_short || *queued_bytes >= stored.audio_bytes) {
        return false;
    }
    if (stored.status == wire::CaptureStatus::done) {
        return true;
    }
    // A finished capture is accepted above without looking at the disk, but a failed one counts
    // only while its audio file still exists. Any other status gives false.
    if (stored.status != wire::CaptureStatus::failed) {
        return false;
    }
    auto path = store.audio_path(stored.id);
    if (!path) {
        return false;
    }
    auto size = size_of(*path);
    return size && size->has_value();
}

// Leaves an empty file in place, creating it when missing, and touches neither the previous file
// nor the store's byte count.
Result<void> clear_audio(const store::Store& store, std::string_view id) {
    auto path = main_path(store, id);
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    const Descriptor file(::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.fd < 0) {
        return std::unexpected(file_error(*path));
    }
    return {};
}

// Readies the main file for a resend. With keep, the present recording becomes the previous one,
// replacing an older one; without it, any previous file is removed, so that a later restore cannot
// bring back outdated audio.
Result<void> set_aside_audio(const store::Store& store, std::string_view id, bool keep) {
    auto main = main_path(store, id);
    if (!main) {
        return std::unexpected(std::move(main.error()));
    }
    auto previous = previous_path(store, id);
    if (!previous) {
        return std::unexpected(std::move(previous.error()));
    }
    if (keep) {
        // A missing main file is accepted: there is nothing to set aside, and an empty one is made
        // below.
        if (::rename(main->c_str(), previous->c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(file_error(*main));
        }
    } else if (::unlink(previous->c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(file_error(*main));
    }
    return clear_audio(store, id);
}

// Undoes setting aside: the previous file replaces whatever the resend had written.
Result<void> restore_audio(const store::Store& store, std::string_view id) {
    auto main = main_path(store, id);
    if (!main) {
        return std::unexpected(std::move(main.error()));
    }
    auto previous = previous_path(store, id);
    if (!previous) {
        return std::unexpected(std::move(previous.error()));
    }
    auto renamed = rename_over(*previous, *main);
    if (!renamed) {
        return std::unexpected(std::move(renamed.error()));
    }
    // Nothing was set aside, so there was no recording to go back to, and the main file is removed
    // too.
    if (!*renamed) {
        return remove_file(*main);
    }
    return {};
}

// Settles an unfinished resend by size. Without a previous file it does nothing, so calling it
// again after success is harmless.
Result<void> keep_longer_audio(store::Store& store, std::string_view id) {
    auto main = main_path(store, id);
    if (!main) {
        return std::unexpected(std::move(main.error()));
    }
    auto previous = previous_path(store, id);
    if (!previous) {
        return std::unexpected(std::move(previous.error()));
    }
    auto previous_size = size_of(*previous);
    if (!previous_size) {
        return std::unexpected(std::move(previous_size.error()));
    }
    if (!*previous_size) {
        return {};
    }
    const std::int64_t p = **previous_size;
    auto main_size = size_of(*main);
    if (!main_size) {
        return std::unexpected(std::move(main_size.error()));
    }
    // A tie keeps the main file. A missing main file loses to any previous one with bytes in it:
    // with 5000 previous bytes and a main file of 1200 or none, the previous one returns; an empty
    // previous one is just removed.
    const bool main_longer = *main_size ? **main_size >= p : p == 0;
    if (main_longer) {
        if (::unlink(previous->c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(file_error(*previous));
        }
        return {};
    }
    if (::rename(previous->c_str(), main->c_str()) != 0) {
        return std::unexpected(file_error(*previous));
    }
    // The store's count follows the rename, since it must describe the file now in place: 5000 in
    // that example. If this fails, the longer file has already been moved.
    if (auto counted = store.set_audio_size(id, p); !counted) {
        return std::unexpected(Error::store(std::move(counted.error())));
    }
    log_capture(id, "recovering the fragment from before its resend, which had more");
    return {};
}

// ---- Whole files ----

Result<std::optional<std::string>> read_whole(const fs::path& path) {
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return std::unexpected(file_error(path));
    }
    std::string bytes;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(file_error(path));
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

// A file already gone counts as removed, so repeating the call succeeds.
Result<void> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(file_error(path));
    }
    return {};
}

} // namespace varnel_server::captures::recording
