#pragma once
// The audio files of captures: "{id}.pcm", the recording exactly as received (16 kHz mono 16-bit
// little-endian PCM, no header), and "{id}.previous.pcm", the audio of an earlier attempt kept while a resend
// is under way. Recordings are private: every file is created for its owner only. Everything here runs under
// the pipeline's state lock, so no chunk write interleaves with a resend's file moves. A missing file is no
// failure unless said so.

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

namespace varnel_server::captures::recording {

// The main audio file of a recording, held open for appending while its chunks arrive.
class AudioFile {
public:
    // Opens the file for appending, creating it (mode 0600) when it is missing; a file it created is in its
    // folder on the disk before this returns.
    [[nodiscard]] static Result<AudioFile> append_to(const std::filesystem::path& path);

    // Writes all the bytes at the end and waits until they are on the disk, so `commit` never counts bytes a
    // power loss could take. When the write or the sync fails, or `commit` fails after them, the file is cut
    // back to its earlier length, so nothing of the bytes stays.
    template <typename Commit>
    [[nodiscard]] Result<void> append(std::span<const std::uint8_t> bytes, Commit&& commit) {
        auto length = size();
        if (!length) {
            return std::unexpected(std::move(length.error()));
        }
        if (auto written = write_all(bytes); !written) {
            cut_back(*length);
            return written;
        }
        if (auto synced = sync(); !synced) {
            cut_back(*length);
            return synced;
        }
        if (auto committed = std::forward<Commit>(commit)(); !committed) {
            cut_back(*length);
            return committed;
        }
        return {};
    }

private:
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

// After a power loss a row may count audio its file never got: the row's byte count comes down to the main
// file's length, and its chunk count, no longer known, to 0. A missing file is left as it is.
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
