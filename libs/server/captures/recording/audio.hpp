#pragma once
// The audio files of captures: "{id}.pcm", the recording exactly as received (16 kHz mono 16-bit
// little-endian PCM, no header), and "{id}.previous.pcm", the audio of an earlier attempt kept while a resend
// is under way. Recordings are private: every file is created for its owner only. A chunk is written and
// synced outside the pipeline's state lock, on the sync pool, and counted under the lock only while
// its recording is still open and waits for it (else the file is cut back); the other operations run under
// the lock, for captures that are not open. A missing file is no failure unless said so.

#include "common/descriptor.hpp"
#include "server/captures/error.hpp"
#include "server/store/store.hpp"
#include "server/wire.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace varnel_server::captures::recording {

class AudioFile;

// Bytes written at the end of a recording's file and not yet counted by its row. Unless kept, the file is cut
// back to its length before them when this goes, so nothing of them stays. The file must outlive this.
class Appended {
public:
    Appended(Appended&& other) noexcept
        : file_(std::exchange(other.file_, nullptr)), length_before_(other.length_before_) {}
    Appended& operator=(Appended&&) = delete;
    Appended(const Appended&) = delete;
    Appended& operator=(const Appended&) = delete;
    ~Appended();

    // Waits until the bytes are on the disk, so the row never counts bytes a power loss could take.
    [[nodiscard]] Result<void> sync() const;
    // The bytes stay: their row counts them now.
    void keep() { file_ = nullptr; }

private:
    friend class AudioFile;
    Appended(const AudioFile& file, std::int64_t length_before)
        : file_(&file), length_before_(length_before) {}

    const AudioFile* file_;
    std::int64_t length_before_;
};

// The main audio file of a recording, held open for appending while its chunks arrive.
class AudioFile {
public:
    // Opens the file for appending, creating it (mode 0600) when it is missing; a file it created is in its
    // folder on the disk before this returns.
    [[nodiscard]] static Result<AudioFile> append_to(const std::filesystem::path& path);

    // Writes all the bytes at the end; when the write fails, nothing of them stays.
    [[nodiscard]] Result<Appended> write_at_end(std::span<const std::uint8_t> bytes) const;

private:
    friend class Appended;
    AudioFile(varnel::Descriptor fd, std::filesystem::path path)
        : fd_(std::move(fd)), path_(std::move(path)) {}
    [[nodiscard]] Result<std::int64_t> size() const;
    [[nodiscard]] Result<void> write_all(std::span<const std::uint8_t> bytes) const;
    [[nodiscard]] Result<void> sync() const;
    void cut_back(std::int64_t length) const;

    varnel::Descriptor fd_;
    std::filesystem::path path_;
};

// Whether the audio here holds more than a resend that declares itself cut short: the stored capture has
// audio, the resend is a queued upload of `queued_bytes` bytes marked cut short, it is fewer bytes than are
// stored, and the stored capture is done, or failed with its main file still there.
bool holds_more(const store::Store& store, const wire::Capture& stored,
                std::optional<std::int64_t> queued_bytes, bool cut_short);

// Each operation below that creates, renames, truncates or deletes a file has the audio folder's entries on
// the disk before it returns.

// The main file as an empty file, created or truncated.
[[nodiscard]] Result<void> clear_audio(const store::Store& store, std::string_view id);
// What a resend that starts over does with the audio here: keeps it as the previous file (the attempt it
// was can be put back), or drops the previous file.
enum class Aside { keep_here, drop_previous };
// Before a resend that starts over: the audio set aside as said; then the main file is emptied.
[[nodiscard]] Result<void> set_aside_audio(const store::Store& store, std::string_view id, Aside aside);
// Undoes a resend that stopped short: the previous file replaces the main one; without a previous file the
// main one is deleted.
[[nodiscard]] Result<void> restore_audio(const store::Store& store, std::string_view id);
// After an interrupted resend, keeps the longer of the two files as the main one; when that is the previous
// file, the row's counts follow it (its chunk count is no longer known).
[[nodiscard]] Result<void> keep_longer_audio(store::Store& store, std::string_view id);

// After a power loss or a kill a row and its file may disagree: the count of the last chunks may be lost
// while their audio is on the disk (the count's commit waits for no disk), or a row may count audio its file
// never got. The file is what was kept: the row's byte count becomes the main file's length, and its chunk
// count, no longer known, 0. A missing file is left as it is.
[[nodiscard]] Result<void> fit_row_to_file(store::Store& store, std::string_view id);

// The whole file; none when it does not exist.
[[nodiscard]] Result<std::optional<std::string>> read_whole(const std::filesystem::path& path);

// A file opened for reading, with its length when it was opened: read later in pieces, it stays readable
// when it is removed meanwhile.
struct OpenedAudio {
    varnel::Descriptor file;
    std::uint64_t size = 0;
};
// None when the file does not exist.
[[nodiscard]] Result<std::optional<OpenedAudio>> open_to_read(const std::filesystem::path& path);
// Deletes the file; a missing file is fine.
[[nodiscard]] Result<void> remove_file(const std::filesystem::path& path);

} // namespace varnel_server::captures::recording
