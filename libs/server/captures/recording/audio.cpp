/*
 * Opens, appends to, swaps and reads the audio files on disk, returning errors as values. An
 * append goes through AudioFile::write_at_end, which measures the file, writes, and hands back an
 * Appended that truncates the file again unless keep is called on it. The resend helpers move
 * audio between the main and the previous file: set_aside_audio comes before a resend,
 * restore_audio or keep_longer_audio after one that did not finish. They rename or unlink first,
 * then sync the folder, and touch the row last.
 */
#include "server/captures/recording/audio.hpp"

#include "common/descriptor.hpp"
#include "server/captures/log.hpp"
#include "server/captures/recording/syncing.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace varnel_server::captures::recording {
namespace fs = std::filesystem;

namespace {

// Reads errno, so it must run right after the failed call, before another call can change it.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

Error file_error(const fs::path& path) {
    return Error::audio_file(path, last_error());
}

// Turns a store error into this module's Error, so callers can pass it straight on.
[[nodiscard]] Result<fs::path> main_path(const store::Store& store, std::string_view id) {
    auto path = store.audio_path(id);
    if (!path) {
        return std::unexpected(Error::store(std::move(path.error())));
    }
    return std::move(*path);
}

// The recording's main file and the file of its earlier attempt.
struct AudioPaths {
    fs::path main;
    fs::path previous;
};

[[nodiscard]] Result<AudioPaths> paths_of(const store::Store& store, std::string_view id) {
    auto main = main_path(store, id);
    if (!main) {
        return std::unexpected(std::move(main.error()));
    }
    auto previous = store.previous_audio_path(id);
    if (!previous) {
        return std::unexpected(Error::store(std::move(previous.error())));
    }
    return AudioPaths{std::move(*main), std::move(*previous)};
}

// The file's size, or none when it does not exist.
[[nodiscard]] Result<std::optional<std::int64_t>> size_of(const fs::path& path) {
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
[[nodiscard]] Result<bool> rename_over(const fs::path& from, const fs::path& to) {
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
    // The first open leaves out O_CREAT, so success means the file was already there and the
    // folder needs no sync. O_APPEND puts each write at the current end, also after the file was
    // cut back.
    constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC;
    varnel::Descriptor file(::open(path.c_str(), flags));
    if (file.is_open()) {
        return AudioFile(std::move(file), path);
    }
    if (errno != ENOENT) {
        return std::unexpected(file_error(path));
    }
    varnel::Descriptor created(::open(path.c_str(), flags | O_CREAT, 0600));
    if (!created.is_open()) {
        return std::unexpected(file_error(path));
    }
    // Syncing a new file's data does not by itself secure its name; without this a power loss
    // could take the whole file.
    if (auto synced = sync_folder(path.parent_path()); !synced) {
        return std::unexpected(std::move(synced.error()));
    }
    return AudioFile(std::move(created), path);
}

Result<Appended> AudioFile::write_at_end(std::span<const std::uint8_t> bytes) const {
    auto length = size();
    if (!length) {
        return std::unexpected(std::move(length.error()));
    }
    // Made before the write, so that a write failing halfway is undone by its destructor. With
    // 32000 bytes in the file and 5000 of 16000 written, the early return cuts it back to 32000.
    // On success the move into the result empties this local one, whose destructor then does
    // nothing.
    Appended appended(*this, *length);
    if (auto written = write_all(bytes); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return appended;
}

Result<void> Appended::sync() const {
    return file_->sync();
}

Appended::~Appended() {
    // Null after keep or after being moved from; otherwise the bytes were never counted and must
    // go.
    if (file_ != nullptr) {
        file_->cut_back(length_before_);
    }
}

Result<std::int64_t> AudioFile::size() const {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) {
        return std::unexpected(file_error(path_));
    }
    return static_cast<std::int64_t>(info.st_size);
}

Result<void> AudioFile::write_all(std::span<const std::uint8_t> bytes) const {
    // One write may take fewer bytes than asked, so the span shrinks by what was taken until it is
    // empty. A signal before anything was written (EINTR) only means trying again.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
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

Result<void> AudioFile::sync() const {
    return sync_data(fd_.get(), path_);
}

void AudioFile::cut_back(std::int64_t length) const {
    // Best effort: the failure that led here is the one reported.
    if (::ftruncate(fd_.get(), length) == 0) {
        // Makes the shorter length last through a power loss too; its result is dropped like that
        // of the truncation.
        static_cast<void>(sync());
    }
}

// ---- Resend helpers ----

bool holds_more(const store::Store& store, const wire::Capture& stored,
                std::optional<std::int64_t> queued_bytes, bool cut_short) {
    // With 48000 bytes stored, a cut short upload of 32000 passes here, while one of 48000 does
    // not, as equal length gains nothing. An upload that did not state its size never passes.
    if (!stored.has_audio || !queued_bytes || !cut_short || *queued_bytes >= stored.audio_bytes) {
        return false;
    }
    if (stored.status == wire::CaptureStatus::done) {
        return true;
    }
    if (stored.status != wire::CaptureStatus::failed) {
        return false;
    }
    // Only a failed capture has its file looked for; a done one was answered above from its row
    // alone. An error while looking counts as no file.
    auto path = store.audio_path(stored.id);
    if (!path) {
        return false;
    }
    auto size = size_of(*path);
    return size && size->has_value();
}

Result<void> clear_audio(const store::Store& store, std::string_view id) {
    auto path = main_path(store, id);
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    const varnel::Descriptor file(::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.is_open()) {
        return std::unexpected(file_error(*path));
    }
    // Two syncs, for two things: the truncation belongs to the file, its possible creation to the
    // folder.
    if (auto synced = sync_data(file.get(), *path); !synced) {
        return synced;
    }
    return sync_folder(path->parent_path());
}

Result<void> set_aside_audio(const store::Store& store, std::string_view id, Aside aside) {
    auto paths = paths_of(store, id);
    if (!paths) {
        return std::unexpected(std::move(paths.error()));
    }
    const fs::path& main = paths->main;
    const fs::path& previous = paths->previous;
    if (aside == Aside::keep_here) {
        // The rename replaces an older previous file in one step. A main file that does not exist
        // leaves nothing to keep, so ENOENT passes.
        if (::rename(main.c_str(), previous.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(file_error(main));
        }
    } else if (::unlink(previous.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(file_error(main));
    }
    // Comes last because it truncates the main file, which by now has been renamed away if it was
    // to be kept. Its folder sync also covers the rename or unlink above.
    return clear_audio(store, id);
}

Result<void> restore_audio(const store::Store& store, std::string_view id) {
    auto paths = paths_of(store, id);
    if (!paths) {
        return std::unexpected(std::move(paths.error()));
    }
    const fs::path& main = paths->main;
    const fs::path& previous = paths->previous;
    auto renamed = rename_over(previous, main);
    if (!renamed) {
        return std::unexpected(std::move(renamed.error()));
    }
    // No previous file means there was no earlier audio to go back to, so what the resend wrote is
    // removed.
    if (!*renamed) {
        if (auto removed = remove_file(main); !removed) {
            return removed;
        }
    }
    return sync_folder(main.parent_path());
}

Result<void> keep_longer_audio(store::Store& store, std::string_view id) {
    auto paths = paths_of(store, id);
    if (!paths) {
        return std::unexpected(std::move(paths.error()));
    }
    const fs::path& main = paths->main;
    const fs::path& previous = paths->previous;
    auto previous_size = size_of(previous);
    if (!previous_size) {
        return std::unexpected(std::move(previous_size.error()));
    }
    // Without a previous file there is nothing to compare, and the main file and its row stay
    // untouched.
    if (!*previous_size) {
        return {};
    }
    const std::int64_t p = **previous_size;
    auto main_size = size_of(main);
    if (!main_size) {
        return std::unexpected(std::move(main_size.error()));
    }
    // A tie goes to the main file, which spares the row a change. A missing main file loses to any
    // previous file with bytes in it, but not to an empty one, which is then just deleted. For
    // example, 16000 bytes in main against 48000 in previous gives false, so the previous file
    // takes over and the row is set to 48000.
    const bool main_longer = *main_size ? **main_size >= p : p == 0;
    if (main_longer) {
        if (::unlink(previous.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(file_error(previous));
        }
        return sync_folder(main.parent_path());
    }
    if (::rename(previous.c_str(), main.c_str()) != 0) {
        return std::unexpected(file_error(previous));
    }
    // The row counts the longer audio only once its name is sure to be the main file's.
    if (auto synced = sync_folder(main.parent_path()); !synced) {
        return synced;
    }
    if (auto counted = store.set_audio_size(id, p); !counted) {
        return std::unexpected(Error::store(std::move(counted.error())));
    }
    log_capture(id, "recovering the fragment from before its resend, which had more");
    return {};
}

Result<void> fit_row_to_file(store::Store& store, std::string_view id) {
    auto path = main_path(store, id);
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    auto size = size_of(*path);
    if (!size) {
        return std::unexpected(std::move(size.error()));
    }
    if (!*size) {
        return {};
    }
    auto row = store.get(id);
    if (!row) {
        return std::unexpected(Error::store(std::move(row.error())));
    }
    // Matching lengths return before set_audio_size, which would throw away a chunk count that is
    // still right. A capture without a row has nothing to fit.
    if (!*row || (*row)->audio_bytes == **size) {
        return {};
    }
    if (auto counted = store.set_audio_size(id, **size); !counted) {
        return std::unexpected(Error::store(std::move(counted.error())));
    }
    log_capture(id, fmt::format("counting the {} bytes its file holds, not the {} counted", **size,
                                (*row)->audio_bytes));
    return {};
}

// ---- Whole files ----

Result<std::optional<std::string>> read_whole(const fs::path& path) {
    const varnel::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open()) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return std::unexpected(file_error(path));
    }
    std::string bytes;
    std::array<char, 65536> buffer{};
    for (;;) {
        // A read may return less than the buffer holds, so only 0 marks the end. A file of 100000
        // bytes typically comes as 65536, then 34464, then 0.
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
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

Result<std::optional<OpenedAudio>> open_to_read(const fs::path& path) {
    varnel::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open()) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return std::unexpected(file_error(path));
    }
    struct stat status {};
    // Asks the open descriptor, not the path, so the length belongs to this very file even if
    // another has been renamed over its name since.
    if (::fstat(file.get(), &status) != 0) {
        return std::unexpected(file_error(path));
    }
    return OpenedAudio{std::move(file), static_cast<std::uint64_t>(status.st_size)};
}

Result<void> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(file_error(path));
    }
    return {};
}

} // namespace varnel_server::captures::recording
