/*
 * Writes the audio to a private file, starts a player on that file's path and joins the two in one
 * object, so that a failure at either step comes back as a text.
 */
#include "playback/playing.hpp"

#include <system_error>
#include <utility>

namespace varnel_desktop::playback {

std::expected<Playing, std::string> Playing::start(std::string_view wav, const Where& where) {
    std::filesystem::path parent;
    if (where.parent) {
        parent = *where.parent;
    } else {
        // With an error code, a temporary folder that can't be used is reported instead of thrown.
        std::error_code error;
        parent = std::filesystem::temp_directory_path(error);
        if (error) {
            return std::unexpected(error.message());
        }
    }
    auto file = PrivateFile::write(parent, wav);
    if (!file) {
        return std::unexpected(std::move(file.error()));
    }
    // A player that can't start leaves with `file`, which removes what was written.
    auto player = platform::play_audio(file->path(), where.players);
    if (!player) {
        return std::unexpected(std::move(player.error()));
    }
    // Moving the file object hands over its path and leaves the disk alone, so the path the player
    // was given stays good.
    return Playing(std::move(*file), std::move(*player));
}

Playing::Playing(PrivateFile file, platform::Playback player)
    : file_(std::move(file)), player_(std::move(player)) {}

bool Playing::ended() {
    return !player_.playing();
}

} // namespace varnel_desktop::playback
