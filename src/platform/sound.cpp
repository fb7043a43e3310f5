/*
 * Starts the first sound player found on a search path as a child process and keeps hold of it for
 * as long as its handle lives. The names and folders are searched first, then the player is
 * launched with one argument, the sound's path, and the handle is passed to the caller. Nothing
 * here waits for the player: its state is asked for on demand, and destroying the handle ends it.
 * Failures come back as texts for the user.
 */
#include "platform/sound.hpp"

#include "common/launcher.hpp"
#include "common/process.hpp"
#include "common/text.hpp"

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <fmt/format.h>
#include <unistd.h>

namespace varnel_desktop::platform {
namespace asio = boost::asio;
namespace bp = boost::process::v2;

struct Playback::Child {
    // Declared before the process, so it is built first and destroyed last: the process works
    // through its executor to the very end.
    asio::io_context io;
    // Killed and reaped by its destructor when still running.
    bp::process process{io};
};

namespace {

std::string names_text(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // With three names this gives "pw-play, paplay or aplay", with two "a or b", with one the
        // bare name, with none an empty text.
        out += i == 0 ? "" : (i + 1 == names.size() ? " or " : ", ");
        out += names[i];
    }
    return out;
}

bool is_executable_file(const std::filesystem::path& file) {
    std::error_code ec;
    // The file type is tested too because X_OK also succeeds for a folder that may be entered.
    return std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

} // namespace

std::optional<std::filesystem::path> find_player(const std::vector<std::string>& names,
                                                 std::string_view search_path) {
    for (const auto& name : names) {
        for (std::string_view rest = search_path; !rest.empty();) {
            const auto colon = rest.find(':');
            const std::string_view folder = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            // An empty part, as in "/a::/b", is skipped and not taken for the current folder.
            if (folder.empty()) {
                continue;
            }
            auto candidate = std::filesystem::path(folder) / name;
            if (is_executable_file(candidate)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

Playback::Playback(std::unique_ptr<Child> child) : child_(std::move(child)) {}
Playback::Playback(Playback&&) noexcept = default;
Playback& Playback::operator=(Playback&&) noexcept = default;
Playback::~Playback() = default;

pid_t Playback::pid() const {
    // A moved-from Playback holds no child, so neither this nor playing() may be called on it.
    return child_->process.id();
}

bool Playback::playing() {
    boost::system::error_code ec;
    // An error while asking counts as not playing.
    return child_->process.running(ec) && !ec;
}

std::expected<Playback, std::string> play_audio(const std::filesystem::path& sound, const Players& players) {
    const char* path_variable = std::getenv("PATH");
    // A search path that is given but empty stays empty and finds no player; PATH serves only when
    // none is given.
    const std::string search = players.search_path.value_or(path_variable != nullptr ? path_variable : "");
    const auto player = find_player(players.names, search);
    if (!player) {
        return std::unexpected(fmt::format("no sound player found ({})", names_text(players.names)));
    }
    // An absolute path can't be taken for one of the player's options.
    std::error_code absolute_error;
    const auto file = std::filesystem::absolute(sound, absolute_error);
    // On the heap, so that the io context keeps its address when the Playback is moved.
    auto child = std::make_unique<Playback::Child>();
    boost::system::error_code ec;
    // If the path couldn't be made absolute, the sound's path is passed as given.
    child->process = varnel::process::Launcher()(
        child->io.get_executor(), ec, *player,
        std::vector<std::string>{absolute_error ? sound.string() : file.string()},
        bp::process_stdio{nullptr, nullptr, nullptr}, varnel::process::ChildSetup{});
    if (ec) {
        return std::unexpected(fmt::format("couldn't run {}: {}",
                                           varnel::text::from_bytes_lossy(player->native()), ec.message()));
    }
    return Playback(std::move(child));
}

} // namespace varnel_desktop::platform
