#pragma once
// Playing a sound file through the first sound player the system has: `pw-play`, `paplay`, `aplay`, looked
// for along `PATH` and started directly (no shell), its input and outputs on the null device.
//
// Usage:
//     auto playing = platform::play_audio(recording);
//     if (!playing) return show(playing.error());
//     current_sound = std::move(*playing);     // the sound stops when its Playback goes

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace varnel_desktop::platform {

struct Players {
    std::vector<std::string> names = {"pw-play", "paplay", "aplay"};
    // Folders separated by ":"; none means the `PATH` of the environment.
    std::optional<std::string> search_path;
};

// The first of `names` that is an executable file in a folder of `search_path`, names before folders.
std::optional<std::filesystem::path> find_player(const std::vector<std::string>& names,
                                                 std::string_view search_path);

// A sound being played. Ending it (or letting it go) stops the player if it is still running. As every child
// of ours, the player also ends with the thread that started it: start sounds from the UI thread.
class Playback {
public:
    struct Child;

    explicit Playback(std::unique_ptr<Child> child);
    Playback(Playback&&) noexcept;
    Playback& operator=(Playback&&) noexcept;
    ~Playback();

    pid_t pid() const;
    // Whether the player is still running.
    bool playing();

private:
    std::unique_ptr<Child> child_;
};

// Starts the player at once, without waiting for the sound to end. Fails with
// "no sound player found (pw-play, paplay or aplay)" or "couldn't run {player}: {reason}".
[[nodiscard]] std::expected<Playback, std::string> play_audio(const std::filesystem::path& sound,
                                                              const Players& players = {});

} // namespace varnel_desktop::platform
