#pragma once
// The user's operations on threads and on a capture: sending a held draft or a saved capture again,
// renaming, archiving, marking read and deleting a thread, deleting a capture, and reading a capture's audio.
// Each holds the state lock from start to end (the audio only while it finds the file) and announces what it
// changed.

#include "server/captures/ending/speech.hpp"
#include "server/captures/error.hpp"
#include "server/captures/recording/audio.hpp"
#include "server/captures/turns/agent_picker.hpp"
#include "server/captures/turns/hand_off.hpp"
#include "server/wire.hpp"

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::captures {

struct Core;
} // namespace varnel_server::captures

namespace varnel_server::captures::threads {

class ThreadOps {
public:
    ThreadOps(Core& core, turns::AgentPicker& agent_picker, turns::HandOff& hand_off, ending::Speech& speech)
        : core_(core), agent_picker_(agent_picker), hand_off_(hand_off), speech_(speech) {}

    // Sets or clears the thread's archived mark and announces it; "unknown conversation" without captures.
    [[nodiscard]] Result<void> archive(std::string_view thread_id, bool archived) const;
    // Sets or clears the read mark of the thread's done replies (all of them, or only the listed ones) and
    // announces each capture whose mark changed; gives their ids.
    [[nodiscard]] Result<std::vector<std::string>>
    mark_read(std::string_view thread_id, bool read,
              const std::optional<std::vector<std::string>>& capture_ids) const;
    // Stores the title (none goes back to the automatic one) and announces it; gives the title now shown.
    [[nodiscard]] Result<std::string> rename(std::string_view thread_id,
                                             const std::optional<std::string>& title) const;
    // Deletes the thread with its captures and their audio and announces it; refused while one of its
    // captures is still being recorded.
    [[nodiscard]] Result<void> delete_thread(std::string_view thread_id) const;
    // Sends a held draft to its agent now (refused while part of its audio is still on the device, unless it
    // is a day old and has words), or tries a capture saved for an agent again; any other capture as it is.
    [[nodiscard]] Result<wire::Capture> send(std::string_view id) const;
    // Deletes a capture and its audio; refused while it is being transcribed.
    [[nodiscard]] Result<void> remove(std::string_view id) const;
    // The capture's stored audio file, open to be read; none when the capture, its audio or its file is not
    // there.
    [[nodiscard]] boost::asio::awaitable<Result<std::optional<recording::OpenedAudio>>>
    audio(std::string id) const;

private:
    Core& core_;
    turns::AgentPicker& agent_picker_;
    turns::HandOff& hand_off_;
    ending::Speech& speech_;
};

} // namespace varnel_server::captures::threads
