#pragma once
// A recording's audio on disk for as long as a player needs it, where no one else can read it: a file of
// its own (mode 0600) in a folder of its own (mode 0700) under the system's temporary folder, both with
// random names, made for this one sound. Letting the value go removes the file and its folder.
//
// Usage:
//     auto file = playback::PrivateFile::write(std::filesystem::temp_directory_path(), wav_bytes);
//     if (!file) return show("Couldn't play it: " + file.error());
//     play(file->path());

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace varnel_desktop::playback {

class PrivateFile {
public:
    // Makes the folder in `parent` and the file "varnel-{32 hex digits}.wav" in it, with `bytes`. Fails with
    // the system's error text; nothing is left behind then.
    [[nodiscard]] static std::expected<PrivateFile, std::string> write(const std::filesystem::path& parent,
                                                                       std::string_view bytes);

    PrivateFile(PrivateFile&& other) noexcept;
    PrivateFile& operator=(PrivateFile&& other) noexcept;
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;
    ~PrivateFile();

    const std::filesystem::path& path() const { return path_; }

private:
    PrivateFile(std::filesystem::path folder, std::filesystem::path path);
    // Removes the file and its folder, ignoring what is already gone.
    void remove() noexcept;

    std::filesystem::path folder_;
    std::filesystem::path path_;
};

} // namespace varnel_desktop::playback
