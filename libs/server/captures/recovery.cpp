// Restart recovery: captures an earlier run left recording or finalizing are transcribed again from their
// audio files, once the speech model is ready, and kept as drafts that expect the rest from the device.

#include "common/log.hpp"
#include "server/captures/captures.hpp"
#include "server/captures/log.hpp"
#include "server/captures/restart.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"
#include "server/stt/service.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace varnel_server::captures {
namespace asio = boost::asio;
namespace vlog = varnel::log;

namespace {

// Lets the transcription of a recovered capture end before the next one starts; what it gave is logged by
// the finalization itself.
asio::awaitable<void> settled(const recording::SharedEnd& end) {
    // as_tuple hands the completion arguments back as values, dropped here, so a failed
    // transcription does not throw into the loop of recover and stop the captures after it.
    co_await end.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> recover_when_ready(std::shared_ptr<stt::Stt> speech, Captures pipeline) {
    auto model = co_await speech->ready();
    // Without a model nothing is recovered: the return comes before any row is touched, so the
    // captures stay unfinished in the store.
    if (!model) {
        vlog::error("stt", "failed: {}", model.error().text());
        co_return;
    }
    vlog::info("stt", "ready: {}", *model);
    auto recovered = co_await pipeline.recover();
    if (!recovered) {
        vlog::error("server", "recovering unfinished captures failed: {}", recovered.error().text());
    } else if (*recovered > 0) {
        vlog::info("server", "recovered {} unfinished capture(s)", *recovered);
    }
}

} // namespace

Result<bool> State::needs_recovery(std::string_view id) {
    auto row = stored(store.get(id));
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    // A capture without a row counts as nothing to recover. One in the live map is already being
    // handled in this process, although its row may also say recording or finalizing.
    if (!*row || live.contains(id)) {
        return false;
    }
    const auto status = (*row)->status;
    return status == wire::CaptureStatus::recording || status == wire::CaptureStatus::finalizing;
}

// Works in two locked phases with the file read between them: the first finds the path, the second
// checks again and changes the state. The id is taken by value so that it lives in the coroutine
// across the suspension.
asio::awaitable<Result<Recovery>> Captures::recover_one(std::string id) const {
    std::filesystem::path path;
    {
        // This lock ends with the block, before the co_await, so the state is not held while the
        // file is read.
        auto state = lock();
        auto needed = state->needs_recovery(id);
        if (!needed) {
            co_return std::unexpected(std::move(needed.error()));
        }
        if (!*needed) {
            co_return Recovery{};
        }
        // Runs before the path is looked up and the file is read, so that both see its result.
        if (auto kept = recording::keep_longer_audio(state->store, id); !kept) {
            co_return std::unexpected(std::move(kept.error()));
        }
        auto main = stored(state->store.audio_path(id));
        if (!main) {
            co_return std::unexpected(std::move(main.error()));
        }
        path = std::move(*main);
    }

    auto audio = co_await read_audio_if_there(path);

    // Held until the return with no co_await in between, so what the second check finds stays true
    // for the steps after it.
    auto state = lock();
    // A device may have sent the capture again meanwhile.
    auto needed = state->needs_recovery(id);
    if (!needed) {
        co_return std::unexpected(std::move(needed.error()));
    }
    if (!*needed) {
        co_return Recovery{};
    }
    // Looked at only after the second check: if the capture no longer needs recovery, a failed
    // read of its old file does not matter and the outcome is nothing.
    if (!audio) {
        co_return std::unexpected(std::move(audio.error()));
    }
    // The read has two layers: an error above, and here a successful read without a value, meaning
    // that there is no file. The row is failed, as there is nothing to transcribe.
    if (!*audio) {
        if (auto failed = stored(state->store.fail(id, "audio missing")); !failed) {
            co_return std::unexpected(std::move(failed.error()));
        }
        // The row is already failed by now, so a failed announcement is only logged and the
        // outcome stands.
        if (auto shown = state->notify(id); !shown) {
            log_failure(id, "not announced", shown.error().text());
        }
        co_return Recovery{Recovery::Outcome::audio_missing, std::nullopt};
    }
    log_capture(id, "recovering from disk");
    reopen(*state, id, **audio, 0);
    if (auto cut = cut_off(*state, id); !cut) {
        co_return std::unexpected(std::move(cut.error()));
    }
    // The cut-off is checked only for its error; finalize yields the shared end that recover and
    // put_back wait on.
    auto end = finalize(*state, id);
    if (!end) {
        co_return std::unexpected(std::move(end.error()));
    }
    co_return Recovery{Recovery::Outcome::transcribing, std::move(*end)};
}

asio::awaitable<Result<std::size_t>> Captures::recover() const {
    // The ids are copied and the lock released before the loop, because recover_one takes the lock
    // itself. The list may be stale by the time an id's turn comes, which recover_one covers by
    // checking again.
    std::vector<std::string> ids;
    {
        auto state = lock();
        auto unfinished = stored(state->store.list_unfinished());
        if (!unfinished) {
            co_return std::unexpected(std::move(unfinished.error()));
        }
        for (const auto& capture : *unfinished) {
            ids.push_back(capture.id);
        }
    }
    // Counts missing audio as well as started transcriptions: of four ids, where one errs, one
    // needs nothing, one has no file and one is transcribed, the result is 2.
    std::size_t count = 0;
    for (const auto& id : ids) {
        auto recovered = co_await recover_one(id);
        if (!recovered) {
            log_failure(id, "not recovered", recovered.error().text());
            continue;
        }
        if (recovered->outcome == Recovery::Outcome::nothing) {
            continue;
        }
        ++count;
        if (recovered->end) {
            // One recovered capture at a time reaches the speech helper.
            co_await settled(*recovered->end);
        }
    }
    co_return count;
}

// Takes the handle and the id by value, because the coroutine is spawned and may outlive the
// caller's own.
asio::awaitable<void> Captures::put_back(Captures self, std::string id) {
    auto recovered = co_await self.recover_one(id);
    if (!recovered) {
        log_failure(id, "not recovered", recovered.error().text());
        co_return;
    }
    if (recovered->end) {
        co_await settled(*recovered->end);
    }
}

void spawn_recovery(std::shared_ptr<stt::Stt> speech, const Captures& pipeline) {
    // The coroutine takes the pipeline by value and works on its own copy, so the reference need
    // not outlast this call.
    spawn(pipeline.executor(), recover_when_ready(std::move(speech), pipeline));
}

} // namespace varnel_server::captures
