#pragma once
// Restart recovery and transcribing again: captures an earlier run left recording or finalizing are
// transcribed again from their audio files and kept as drafts that expect the rest; a failed capture, or one
// in which nothing was heard, is transcribed again on request; the messages whose reply a restart interrupted
// are queued for their agents once more.

#include "server/captures/ending/end_of_recording.hpp"
#include "server/captures/ending/speech.hpp"
#include "server/captures/error.hpp"
#include "server/captures/recording/recording.hpp"
#include "server/captures/turns/hand_off.hpp"
#include "server/captures/turns/replies.hpp"
#include "server/stt/stt.hpp"
#include "server/wire.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace varnel_server::captures {

struct Core;
class Captures;
} // namespace varnel_server::captures

namespace varnel_server::captures::recovery {

class CutOffs;

// What the recovery of one capture came to: nothing to do, failed for its missing audio, or transcribing
// again from its file, with the result of that transcription.
struct Recovered {
    enum class Outcome { nothing, audio_missing, transcribing };
    Outcome outcome = Outcome::nothing;
    std::optional<recording::SharedEnd> end; // while transcribing
};

class Recovery {
public:
    Recovery(Core& core, CutOffs& cut_offs, ending::EndOfRecording& ending, turns::HandOff& hand_off,
             turns::Replies& replies, ending::Speech& speech)
        : core_(core), cut_offs_(cut_offs), ending_(ending), hand_off_(hand_off), replies_(replies),
          speech_(speech) {}

    // Recovers every capture an earlier run left unfinished, one after the other; how many were recovered.
    [[nodiscard]] boost::asio::awaitable<Result<std::size_t>> recover() const;
    // Transcribes a capture left unfinished again from its audio file, kept as a draft that expects the rest;
    // a capture whose file is gone is failed.
    [[nodiscard]] boost::asio::awaitable<Result<Recovered>> recover_one(std::string id) const;
    // Starts transcribing a failed capture, or one in which nothing was heard, again from its audio; the
    // capture as it then stands.
    [[nodiscard]] boost::asio::awaitable<Result<wire::Capture>> retranscribe(std::string id) const;
    // Queues again for their agents the messages whose reply a restart interrupted (those the store's
    // start-up repair left for one more try); with no agent to send them to they are failed. How many were
    // queued.
    std::size_t resend_interrupted() const;
    // After a resend that stopped short was undone and the capture it put back had not finished: recovers it.
    static boost::asio::awaitable<void> put_back(Captures self, std::string id);

private:
    Core& core_;
    CutOffs& cut_offs_;
    ending::EndOfRecording& ending_;
    turns::HandOff& hand_off_;
    turns::Replies& replies_;
    ending::Speech& speech_;
};

// Waits until the speech model is ready, then recovers the captures an earlier run left unfinished, once. A
// model that cannot load leaves them as they are until the next start.
void spawn_recovery(std::shared_ptr<stt::Stt> speech, const Captures& pipeline);

} // namespace varnel_server::captures::recovery
