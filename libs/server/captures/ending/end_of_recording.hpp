#pragma once
// What happens when a recording ends: late chunks are waited for, the recording switches to finalizing and
// its speech session ends, and the final transcript is stored and handed on (sent, kept as a draft, or
// added to the thread's running turn), or the capture is discarded when nothing was heard.

#include "server/captures/error.hpp"
#include "server/captures/recording/recording.hpp"
#include "server/captures/turns/hand_off.hpp"
#include "server/captures/wording/cleanups.hpp"
#include "server/captures/wording/titling.hpp"
#include "server/worker_interfaces.hpp"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::captures {

struct Core;
struct State;
class Captures;
} // namespace varnel_server::captures

namespace varnel_server::captures::ending {

class Speech;

class EndOfRecording {
public:
    EndOfRecording(Core& core, wording::Cleanups& cleanups, turns::HandOff& hand_off, Speech& speech,
                   wording::Titling& titling)
        : core_(core), cleanups_(cleanups), hand_off_(hand_off), speech_(speech), titling_(titling) {}

    // The whole end of a recording: waits for late chunks, then at most the end wait for the transcript.
    [[nodiscard]] boost::asio::awaitable<Result<recording::Ended>> end(std::string id,
                                                                       recording::End end) const;
    // Switches the recording to finalizing and starts ending its speech session; its shared result.
    [[nodiscard]] Result<recording::SharedEnd> finalize(State& state, std::string_view id) const;

private:
    // One look at an end: wait for late chunks, read the audio file first, or the ending.
    [[nodiscard]] Result<recording::Ending> end_step(std::string_view id, const recording::End& end,
                                                     recording::LateChunks late,
                                                     std::optional<std::string>& held) const;
    // An end of a capture that is already done: its draft sent, kept or discarded as the end says.
    [[nodiscard]] Result<recording::Ended>
    end_done(State& state, std::string_view id, const recording::End& end, const wire::Capture& done) const;
    // The pipeline's tasks keep a handle of their own, so they never depend on the one that started them.
    [[nodiscard]] static boost::asio::awaitable<Result<recording::Ending>>
    end_when_complete(Captures self, std::string id, recording::End end);
    [[nodiscard]] static boost::asio::awaitable<recording::Finalized>
    finalization(Captures self, std::string id, std::unique_ptr<traits::SttSession> session,
                 std::chrono::steady_clock::time_point started);
    // After a session that failed on part of the audio: the outcome of transcribing all of it again.
    [[nodiscard]] static boost::asio::awaitable<traits::Outcome<std::string>>
    transcribe_again(Captures self, std::string id, std::string damage);
    // Stores the final transcript and hands it on.
    [[nodiscard]] recording::Finalized transcribed(std::string_view id,
                                                   const traits::Outcome<std::string>& outcome,
                                                   std::chrono::steady_clock::time_point started) const;
    // What is kept of a transcript in which nothing was heard; true when the capture was discarded.
    [[nodiscard]] Result<bool> keep_unheard(State& state, std::string_view id, recording::Mode mode,
                                            bool heard) const;
    // Stores the words heard and sends, keeps or steers them as the end said.
    [[nodiscard]] Result<void> keep_heard(State& state, std::string_view id, const std::string& text,
                                          recording::Mode mode,
                                          std::chrono::steady_clock::time_point started) const;
    // After a finalization that broke off: the capture is failed and the recording forgotten.
    void abandon(std::string_view id) const;

    Core& core_;
    wording::Cleanups& cleanups_;
    turns::HandOff& hand_off_;
    Speech& speech_;
    wording::Titling& titling_;
};

} // namespace varnel_server::captures::ending
