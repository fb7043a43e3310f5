// Recordings that end without the device: cut-offs and the idle reaper.

#include "server/captures/recovery/cut_offs.hpp"

#include "server/captures/core.hpp"
#include "server/captures/ending/end_of_recording.hpp"
#include "server/captures/ending/speech.hpp"
#include "server/captures/log.hpp"
#include "server/captures/recovery/recovery.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace varnel_server::captures::recovery {
namespace asio = boost::asio;
using recording::Clock;

Result<void> CutOffs::cut_off(State& state, std::string_view id) const {
    // The stored byte count decides between putting the earlier attempt back and keeping what
    // arrived; a missing row counts as 0 bytes.
    auto row = stored(state.store->get(id));
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    const std::int64_t here = *row ? (*row)->audio_bytes : 0;
    const auto found = state.live.find(id);
    // A tie also goes to the earlier attempt: with 5000 bytes before, a resend cut off at 5000 is
    // rolled back, and one at 5001 is kept as a draft. A first recording has no previous attempt
    // and goes on below.
    if (found != state.live.end() && found->second.recording() && found->second.previous &&
        found->second.previous->audio_bytes >= here) {
        return put_back_before(state, id, here);
    }
    if (found != state.live.end()) {
        found->second.mode = recording::Mode::hold;
    }
    // Marked before finalizing, so if the store refuses, the capture is not finalized without the
    // mark.
    if (auto expect = stored(state.store->expect_more_audio(id)); !expect) {
        return expect;
    }
    auto finalizing = ending_.finalize(state, id);
    if (!finalizing) {
        return std::unexpected(std::move(finalizing.error()));
    }
    return {};
}

// Needs an entry in the live map that is still recording and has a previous attempt; cut_off has
// checked all three, and nothing here checks them again.
Result<void> CutOffs::put_back_before(State& state, std::string_view id, std::int64_t here) const {
    const auto found = state.live.find(id);
    // Moved out before the erase, which destroys the entry, because the session and the previous
    // attempt are still needed.
    recording::Live live = std::move(found->second);
    state.live.erase(found);
    speech_.end_detached(std::move(live.recording()->session));
    const store::Fragment before = std::move(*live.previous);
    // For a resumed recording only the row is put back; its audio is left as it is.
    if (!live.resumed) {
        if (auto restored = recording::restore_audio(*state.store, id); !restored) {
            return restored;
        }
    }
    if (auto put = stored(state.store->put_back(id, before)); !put) {
        return put;
    }
    if (auto expect = stored(state.store->expect_more_audio(id)); !expect) {
        return expect;
    }
    log_capture(id, fmt::format("the resend stopped at {} bytes, short of the {} here before; kept those",
                                here, before.audio_bytes));
    if (auto shown = state.notify(id); !shown) {
        return shown;
    }
    // Spawned rather than run here, because the recovery takes the state lock that the caller
    // still holds. It finds the capture recoverable only because the live entry was erased above.
    // The id is copied, as the view may not last that long.
    if (!before.settled()) {
        // The attempt put back had not finished either: what it left on disk is transcribed now.
        spawn(core_.executor(), Recovery::put_back(core_.handle(), std::string(id)));
    }
    return {};
}

void CutOffs::reap_idle() const {
    auto state = core_.lock();
    const auto now = Clock::now();
    // Collected first and cut off afterwards: put_back_before erases from the live map, which
    // would break a loop over it and destroy the key that the id refers to.
    std::vector<std::pair<std::string, std::chrono::milliseconds>> idle;
    for (auto& [id, live] : state->live) {
        // Strictly longer than the limit: with a limit of 30 s, a recording silent for exactly 30
        // s stays open until a later tick.
        if (const auto* open = live.recording(); open && now - open->last_activity > open->idle_limit) {
            idle.emplace_back(id, open->idle_limit);
        }
    }
    for (const auto& [id, limit] : idle) {
        log_capture(id, fmt::format("no audio for {}s; kept as a draft until the device sends the rest",
                                    std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
        if (auto cut = cut_off(*state, id); !cut) {
            log_failure(id, "not cut off", cut.error().text());
        }
    }
}

namespace {

// Every tick, while the pipeline is there; the first tick comes at once, and a late tick delays the next.
asio::awaitable<void> reap(WeakCaptures weak, std::chrono::milliseconds tick) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next = Clock::now();
    for (;;) {
        timer.expires_at(next);
        co_await timer.async_wait(asio::use_awaitable);
        {
            // The strong handle lives only inside this block, so during the timer wait the task
            // does not keep the pipeline alive.
            const auto pipeline = weak.upgrade();
            if (!pipeline) {
                co_return;
            }
            auto reap_idle = [&pipeline] { pipeline->cut_offs().reap_idle(); };
            co_await pipeline->step(std::move(reap_idle));
        }
        next += tick;
        // With a tick of 10 s, a pass due at 100 s and done at 103 s is followed by one at 110 s;
        // done at 125 s, the next is at 135 s, and the missed ticks are not made up.
        if (const auto now = Clock::now(); next <= now) {
            next = now + tick;
        }
    }
}

} // namespace

void spawn_reaper(const Captures& pipeline, std::chrono::milliseconds tick) {
    // At least 1 ms, since a tick of zero or less would leave the timer always expired and the
    // loop spinning.
    spawn(pipeline.executor(), reap(pipeline.downgrade(), std::max(tick, std::chrono::milliseconds(1))));
}

} // namespace varnel_server::captures::recovery
