// Restart recovery: captures an earlier run left recording or finalizing are transcribed again from their
// audio files, once the speech model is ready, and kept as drafts that expect the rest from the device.
// Transcribing a stored capture again, and sending again the messages whose reply a restart interrupted, are
// here too: the store's start-up repair leaves each of those pending for one more try, and a message never
// stays pending without a turn that will answer it: what cannot be sent again is failed.

#include "server/captures/recovery/recovery.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "server/captures/core.hpp"
#include "server/captures/ending/end_of_recording.hpp"
#include "server/captures/ending/speech.hpp"
#include "server/captures/log.hpp"
#include "server/captures/recovery/cut_offs.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"
#include "server/captures/turns/hand_off.hpp"
#include "server/captures/turns/replies.hpp"
#include "server/stt/stt.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace varnel_server::captures::recovery {
namespace asio = boost::asio;
namespace vlog = varnel::log;

namespace {

// Lets the transcription of a recovered capture end before the next one starts; what it gave is logged by
// the finalization itself.
asio::awaitable<void> settled(const recording::SharedEnd& end) {
    co_await end.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> recover_when_ready(std::shared_ptr<stt::Stt> speech, Captures pipeline) {
    auto model = co_await speech->ready();
    if (!model) {
        vlog::error("stt", "failed: {}", model.error().text());
        co_return;
    }
    vlog::info("stt", "ready: {}", *model);
    auto recovered = co_await pipeline.recovery().recover();
    if (!recovered) {
        vlog::error("server", "recovering unfinished captures failed: {}", recovered.error().text());
    } else if (*recovered > 0) {
        vlog::info("server", "recovered {} unfinished capture(s)", *recovered);
    }
}

} // namespace

asio::awaitable<Result<Recovered>> Recovery::recover_one(std::string id) const {
    // None when there is nothing to recover.
    auto to_read = [&]() -> Result<std::optional<std::filesystem::path>> {
        auto state = core_.lock();
        auto needed = state->needs_recovery(id);
        if (!needed) {
            return std::unexpected(std::move(needed.error()));
        }
        if (!*needed) {
            return std::nullopt;
        }
        if (auto kept = recording::keep_longer_audio(*state->store, id); !kept) {
            return std::unexpected(std::move(kept.error()));
        }
        if (auto fitted = recording::fit_row_to_file(*state->store, id); !fitted) {
            return std::unexpected(std::move(fitted.error()));
        }
        return stored(state->store.audio_path(id));
    };
    auto path = co_await core_.step(std::move(to_read));
    if (!path) {
        co_return std::unexpected(std::move(path.error()));
    }
    if (!*path) {
        co_return Recovered{};
    }

    auto audio = co_await speech_.read_audio_if_there(**path);

    auto reopen = [&]() -> Result<Recovered> {
        auto state = core_.lock();
        // A device may have sent the capture again meanwhile.
        auto needed = state->needs_recovery(id);
        if (!needed) {
            return std::unexpected(std::move(needed.error()));
        }
        if (!*needed) {
            return Recovered{};
        }
        if (!audio) {
            return std::unexpected(std::move(audio.error()));
        }
        if (!*audio) {
            if (auto failed = stored(state->store->fail(id, "audio missing")); !failed) {
                return std::unexpected(std::move(failed.error()));
            }
            if (auto shown = state->notify(id); !shown) {
                log_failure(id, "not announced", shown.error().text());
            }
            return Recovered{Recovered::Outcome::audio_missing, std::nullopt};
        }
        log_capture(id, "recovering from disk");
        speech_.reopen(*state, id, **audio, 0);
        if (auto cut = cut_offs_.cut_off(*state, id); !cut) {
            return std::unexpected(std::move(cut.error()));
        }
        auto end = ending_.finalize(*state, id);
        if (!end) {
            return std::unexpected(std::move(end.error()));
        }
        return Recovered{Recovered::Outcome::transcribing, std::move(*end)};
    };
    co_return co_await core_.step(std::move(reopen));
}

asio::awaitable<Result<std::size_t>> Recovery::recover() const {
    auto list = [&]() -> Result<std::vector<std::string>> {
        auto state = core_.lock();
        auto unfinished = stored(state->store->list_unfinished());
        if (!unfinished) {
            return std::unexpected(std::move(unfinished.error()));
        }
        std::vector<std::string> ids;
        for (const auto& capture : *unfinished) {
            ids.push_back(capture.id);
        }
        return ids;
    };
    auto listed = co_await core_.step(std::move(list));
    if (!listed) {
        co_return std::unexpected(std::move(listed.error()));
    }
    const std::vector<std::string> ids = std::move(*listed);
    std::size_t count = 0;
    for (const auto& id : ids) {
        auto recovered = co_await recover_one(id);
        if (!recovered) {
            log_failure(id, "not recovered", recovered.error().text());
            continue;
        }
        if (recovered->outcome == Recovered::Outcome::nothing) {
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

asio::awaitable<Result<wire::Capture>> Recovery::retranscribe(std::string id) const {
    auto to_read = [&]() -> Result<std::filesystem::path> {
        auto state = core_.lock();
        if (auto allowed = state->can_retranscribe(id); !allowed) {
            return std::unexpected(std::move(allowed.error()));
        }
        return stored(state->store.audio_path(id));
    };
    auto path = co_await core_.step(std::move(to_read));
    if (!path) {
        co_return std::unexpected(std::move(path.error()));
    }

    auto audio = co_await speech_.read_audio_if_there(*path);
    if (!audio) {
        co_return std::unexpected(std::move(audio.error()));
    }
    if (!*audio || (*audio)->empty()) {
        co_return std::unexpected(Error::of(Error::Kind::no_audio));
    }

    auto reopen = [&]() -> Result<wire::Capture> {
        auto state = core_.lock();
        // A device may have sent the capture again meanwhile: it is then not transcribed twice.
        if (auto allowed = state->can_retranscribe(id); !allowed) {
            return std::unexpected(std::move(allowed.error()));
        }
        auto chunks = stored(state->store->audio_chunks(id));
        if (!chunks) {
            return std::unexpected(std::move(chunks.error()));
        }
        speech_.reopen(*state, id, **audio, *chunks);
        // Not the device's recording: a new recording of the device does not cut it off, and nothing that
        // ends it puts back or deletes its audio.
        auto& reopened = state->live.at(id);
        reopened.queued = true;
        reopened.resumed = true;
        log_capture(id, "transcribing again");
        if (auto end = ending_.finalize(*state, id); !end) {
            return std::unexpected(std::move(end.error()));
        }
        return read_capture(*state->store, id);
    };
    co_return co_await core_.step(std::move(reopen));
}

std::size_t Recovery::resend_interrupted() const {
    auto state = core_.lock();
    auto ids = stored(state->store->interrupted_ids());
    if (!ids) {
        vlog::error(log_target, "interrupted replies not read: {}", ids.error().text());
        return 0;
    }
    if (!core_.has_agent()) {
        for (const auto& id : *ids) {
            replies_.fail_interrupted(*state, id);
        }
        return 0;
    }
    std::size_t sent = 0;
    for (const auto& id : *ids) {
        auto again = [&]() -> Result<bool> {
            auto row = stored(state->store->get(id));
            if (!row) {
                return std::unexpected(std::move(row.error()));
            }
            if (!*row) {
                return false;
            }
            const bool typed = (*row)->typed;
            if (auto pending = hand_off_.mark_pending(*state, id); !pending) {
                return std::unexpected(std::move(pending.error()));
            }
            if (auto shown = state->notify(id); !shown) {
                return std::unexpected(std::move(shown.error()));
            }
            if (auto queued = hand_off_.enqueue_job(
                    *state, Job{.capture_id = id, .typed = typed, .steer = false, .saved = false});
                !queued) {
                return std::unexpected(std::move(queued.error()));
            }
            return true;
        }();
        if (!again) {
            log_failure(id, "not sent again after the restart", again.error().text());
            replies_.fail_interrupted(*state, id);
        } else if (!*again) {
            replies_.fail_interrupted(*state, id);
        } else {
            log_capture(id, "the restart interrupted its reply: sent again");
            ++sent;
        }
    }
    return sent;
}

asio::awaitable<void> Recovery::put_back(Captures self, std::string id) {
    auto recovered = co_await self.recovery().recover_one(id);
    if (!recovered) {
        log_failure(id, "not recovered", recovered.error().text());
        co_return;
    }
    if (recovered->end) {
        co_await settled(*recovered->end);
    }
}

void spawn_recovery(std::shared_ptr<stt::Stt> speech, const Captures& pipeline) {
    spawn(pipeline.executor(), recover_when_ready(std::move(speech), pipeline));
}

} // namespace varnel_server::captures::recovery
