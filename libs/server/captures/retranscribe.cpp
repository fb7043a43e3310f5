// Transcribing a stored capture again from the audio kept for it: a failed one, or one in which nothing was
// heard.

#include "common/text.hpp"
#include "server/captures/captures.hpp"
#include "server/captures/log.hpp"
#include "server/captures/stored.hpp"

namespace varnel_server::captures {
namespace asio = boost::asio;

Result<void> State::can_retranscribe(std::string_view id) {
    auto row = stored(store.get(id));
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (!*row) {
        return std::unexpected(Error::of(Error::Kind::unknown_capture));
    }
    if (const auto found = live.find(id); found != live.end()) {
        return std::unexpected(
            Error::of(found->second.recording() ? Error::Kind::still_recording : Error::Kind::transcribing));
    }
    const wire::Capture& capture = **row;
    switch (capture.status) {
    case wire::CaptureStatus::recording:
    case wire::CaptureStatus::finalizing:
        return std::unexpected(Error::of(Error::Kind::transcribing));
    case wire::CaptureStatus::discarded:
        return std::unexpected(Error::of(Error::Kind::unknown_capture));
    case wire::CaptureStatus::failed:
    case wire::CaptureStatus::done:
        break;
    }
    if (!capture.has_audio) {
        return std::unexpected(Error::of(Error::Kind::no_audio));
    }
    if (capture.status == wire::CaptureStatus::done &&
        !varnel::text::trim(capture.transcript.value_or("")).empty()) {
        return std::unexpected(Error::of(Error::Kind::has_transcript));
    }
    return {};
}

asio::awaitable<Result<wire::Capture>> Captures::retranscribe(std::string id) const {
    std::filesystem::path path;
    {
        auto state = lock();
        if (auto allowed = state->can_retranscribe(id); !allowed) {
            co_return std::unexpected(std::move(allowed.error()));
        }
        auto main = stored(state->store.audio_path(id));
        if (!main) {
            co_return std::unexpected(std::move(main.error()));
        }
        path = std::move(*main);
    }

    auto audio = co_await read_audio_if_there(path);
    if (!audio) {
        co_return std::unexpected(std::move(audio.error()));
    }
    if (!*audio || (*audio)->empty()) {
        co_return std::unexpected(Error::of(Error::Kind::no_audio));
    }

    auto state = lock();
    // A device may have sent the capture again meanwhile: it is then not transcribed twice.
    if (auto allowed = state->can_retranscribe(id); !allowed) {
        co_return std::unexpected(std::move(allowed.error()));
    }
    auto chunks = stored(state->store.audio_chunks(id));
    if (!chunks) {
        co_return std::unexpected(std::move(chunks.error()));
    }
    reopen(*state, id, **audio, *chunks);
    // Not the device's recording: a new recording of the device does not cut it off, and nothing that ends it
    // puts back or deletes its audio.
    auto& reopened = state->live.at(id);
    reopened.queued = true;
    reopened.resumed = true;
    log_capture(id, "transcribing again");
    if (auto end = finalize(*state, id); !end) {
        co_return std::unexpected(std::move(end.error()));
    }
    auto capture = stored(state->store.get(id));
    if (!capture) {
        co_return std::unexpected(std::move(capture.error()));
    }
    if (!*capture) {
        co_return std::unexpected(Error::of(Error::Kind::unknown_capture));
    }
    co_return std::move(**capture);
}

} // namespace varnel_server::captures
