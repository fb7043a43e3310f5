#pragma once
// Speech sessions of recordings and the audio files they are fed from: a session whose partial texts are
// stored and announced, a recording opened again with the audio already here, and the whole audio file read
// on the blocking pool.

#include "server/captures/error.hpp"
#include "server/captures/recording/recording.hpp"
#include "server/worker_interfaces.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::captures {

struct Core;
struct State;
} // namespace varnel_server::captures

namespace varnel_server::captures::ending {

class Speech {
public:
    explicit Speech(Core& core) : core_(core) {}

    // A speech session for the capture, whose partial texts are stored and announced while it records.
    std::unique_ptr<traits::SttSession> session(std::string_view id) const;
    recording::Live live(std::unique_ptr<traits::SttSession> session) const;
    // Opens the recording again with the audio already here fed to a new session; chunks go on from `next`.
    void reopen(State& state, std::string_view id, std::string_view held, std::int64_t next) const;
    // Ends a session whose result nobody needs, without waiting for it.
    void end_detached(std::unique_ptr<traits::SttSession> session) const;
    // The whole audio file, read on the blocking pool; a missing file is an audio-file error.
    [[nodiscard]] boost::asio::awaitable<Result<std::string>> read_audio(std::filesystem::path path) const;
    // The same; none when the file does not exist.
    [[nodiscard]] boost::asio::awaitable<Result<std::optional<std::string>>>
    read_audio_if_there(std::filesystem::path path) const;

private:
    Core& core_;
};

} // namespace varnel_server::captures::ending
