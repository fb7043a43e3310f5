#pragma once
// One recording being played: its audio in a private file and the sound player playing it as a child of
// ours. Letting it go stops the player, waits for it to end (no zombie is left) and then removes the file,
// in that order and whatever fails, so every way out of a playback leaves nothing behind.
//
// Usage:
//     auto playing = playback::Playing::start(wav_bytes, {});
//     if (!playing) return show("Couldn't play it: " + playing.error());
//     … every 250 ms: if (playing->ended()) playing.reset(); …

#include "platform/sound.hpp"
#include "playback/private_file.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::playback {

struct Where {
    // The folder the private folder is made in; none means the system's temporary folder.
    std::optional<std::filesystem::path> parent;
    platform::Players players;
};

class Playing {
public:
    // Writes the audio and starts the player on it, without waiting for the sound. Fails with the system's
    // error text or the player's (see platform::play_audio); nothing is left on disk then.
    [[nodiscard]] static std::expected<Playing, std::string> start(std::string_view wav, const Where& where);

    const std::filesystem::path& path() const { return file_.path(); }
    // Asks without blocking whether the player has ended; a question the system can't answer counts as an
    // end.
    [[nodiscard]] bool ended();

private:
    Playing(PrivateFile file, platform::Playback player);

    // Declared first, so it goes last: the file outlives the player reading it.
    PrivateFile file_;
    platform::Playback player_;
};

} // namespace varnel_desktop::playback
