/*
 * Opens speech sessions for captures, rebuilds a recording around audio already received, and
 * reads audio files off the calling thread. Partial texts travel from a session's callback to the
 * store's executor, where they are saved and announced under the pipeline's lock, provided the
 * capture is still in `live`. Reopening combines the session and live helpers, then puts the
 * result into the caller's `State`. Reads go through the blocking pool, and a missing file is
 * either an empty result or an error, depending on the entry point.
 */
#include "server/captures/ending/speech.hpp"

#include "server/blocking.hpp"
#include "server/captures/core.hpp"
#include "server/captures/log.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

namespace varnel_server::captures::ending {
namespace asio = boost::asio;
using recording::chunk_bytes;

namespace {

// Only a view: the bytes must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Feeds audio to a session in the pieces a device sends.
void push_in_chunks(traits::SttSession& session, std::string_view audio) {
    // `substr` cuts the last piece to what is left, so with `chunk_bytes` = n, audio of 2n + 5
    // bytes is pushed as n, n and 5. Empty audio pushes nothing.
    for (std::size_t at = 0; at < audio.size(); at += chunk_bytes) {
        session.push(bytes_of(audio.substr(at, chunk_bytes)));
    }
}

} // namespace

std::unique_ptr<traits::SttSession> Speech::session(std::string_view id) const {
    // The counter is shared by all captures, so a second session for the same capture gets a
    // different label, such as `abc#7` after `abc#4`.
    const std::uint64_t number = core_.sessions.fetch_add(1);
    const std::string label = fmt::format("{}#{}", id, number);
    // Stored on the store's executor, after the chunks that came before it; the helper's reader goes on.
    auto on_partial = [weak = core_.weak(), id = std::string(id)](std::string partial) {
        // The callback holds only a weak handle, so an open session does not keep the pipeline
        // alive.
        const auto pipeline = weak.upgrade();
        if (!pipeline) {
            return;
        }
        asio::post(pipeline->store_executor(), [weak, id, partial = std::move(partial)] {
            // Upgraded again because the pipeline may have gone while the task was queued.
            auto still = weak.upgrade();
            if (!still) {
                return;
            }
            auto state = still->lock();
            // A partial that arrives after the recording left `live` is dropped, so it is neither
            // stored nor announced.
            if (!state->live.contains(id)) {
                return;
            }
            if (auto set = state->store->set_capture(id, store::CaptureColumn::partial, partial); !set) {
                log_failure(id, "partial transcript not stored", set.error().text());
                return;
            }
            if (auto shown = state->notify(id); !shown) {
                log_failure(id, "partial transcript not stored", shown.error().text());
            }
        });
    };
    return core_.stt->session(label, std::move(on_partial));
}

recording::Live Speech::live(std::unique_ptr<traits::SttSession> session) const {
    return recording::Live{.previous = std::nullopt,
                           .stage = recording::Recording{.last_activity = recording::Clock::now(),
                                                         .idle_limit = core_.timings.live_idle,
                                                         .session = std::move(session),
                                                         .file = nullptr},
                           .pending = {},
                           .sound = {},
                           .device = std::nullopt};
}

void Speech::reopen(State& state, std::string_view id, std::string_view held, std::int64_t next) const {
    auto opened = session(id);
    push_in_chunks(*opened, held);
    // The new entry starts with default bookkeeping, so the next sequence number is set and the
    // held audio also goes through `sound`, which otherwise would cover only later chunks.
    auto reopened = live(std::move(opened));
    reopened.next_seq = next;
    reopened.sound.feed(bytes_of(held));
    state.live.insert_or_assign(std::string(id), std::move(reopened));
}

void Speech::end_detached(std::unique_ptr<traits::SttSession> session) const {
    if (!session) {
        return;
    }
    // The session is a parameter, not a capture: it moves into the coroutine's frame and lives
    // until `end()` completes, while the lambda itself is gone once this method returns.
    auto ending = [](std::unique_ptr<traits::SttSession> ended) -> asio::awaitable<void> {
        // A session ended this way was replaced or given up: nobody waits for its text or its failure.
        (void)co_await ended->end();
    };
    spawn(core_.executor(), ending(std::move(session)));
}

asio::awaitable<Result<std::string>> Speech::read_audio(std::filesystem::path path) const {
    auto bytes = co_await read_audio_if_there(path);
    if (!bytes) {
        co_return std::unexpected(std::move(bytes.error()));
    }
    if (!*bytes) {
        co_return std::unexpected(
            Error::audio_file(path, std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    co_return std::move(**bytes);
}

asio::awaitable<Result<std::optional<std::string>>>
Speech::read_audio_if_there(std::filesystem::path path) const {
    auto read = [path] { return recording::read_whole(path); };
    auto bytes = co_await blocking::run(*core_.runner.blocking, std::move(read));
    // Two layers of failure: this one means the pool's task did not deliver; otherwise the result
    // of `read_whole` is passed on.
    if (!bytes) {
        co_return std::unexpected(Error::with_message(Error::Kind::transcription, "background task failed"));
    }
    co_return std::move(*bytes);
}

} // namespace varnel_server::captures::ending
