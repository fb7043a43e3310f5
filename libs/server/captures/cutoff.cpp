// Recordings that end without the device: cut-offs, the idle reaper, and captures discarded as silent.

#include "server/captures/captures.hpp"
#include "server/captures/log.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace varnel_server::captures {
namespace asio = boost::asio;
using recording::Clock;

namespace {

// How long a recording removed as silent is remembered for a late end.
constexpr auto discarded_kept = std::chrono::seconds(600);

} // namespace

// The row is read first because both the byte count remembered here and the copy sent to listeners
// come from it. The audio goes before the row, so a failed removal leaves the row in place and the
// discard can be tried again.
Result<void> State::discard(std::string_view id) {
    auto row = stored(store.get(id));
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (auto removed = stored(store.remove_audio(id)); !removed) {
        return removed;
    }
    if (auto deleted = stored(store.delete_capture(id)); !deleted) {
        return deleted;
    }
    const auto now = Clock::now();
    // Old entries are swept out as part of the next discard; one exactly 600 seconds old still
    // stays.
    std::erase_if(discarded, [now](const auto& entry) { return now - entry.second.at > discarded_kept; });
    log_capture(id, "no sound in it; discarded");
    if (*row) {
        // end_step compares this byte count with a late end's: a match gets an empty answer
        // instead of an unknown-capture error.
        discarded.insert_or_assign(std::string(id), recording::Discarded{(*row)->audio_bytes, now});
        wire::Capture gone = std::move(**row);
        gone.status = wire::CaptureStatus::discarded;
        gone.partial.clear();
        listeners.captures.publish(gone);
    }
    return {};
}

// Expects the caller to hold the state lock. Either the earlier attempt is put back, or what has
// arrived is finalized as a draft.
Result<void> Captures::cut_off(State& state, std::string_view id) const {
    auto row = stored(state.store.get(id));
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    const std::int64_t here = *row ? (*row)->audio_bytes : 0;
    const auto found = state.live.find(id);
    // With 48000 bytes from the attempt before, a resend that stops at 32000 or at exactly 48000
    // is dropped; at 48001 it replaces the old attempt and is finalized below.
    if (found != state.live.end() && found->second.recording() && found->second.previous &&
        found->second.previous->audio_bytes >= here) {
        // The resend brought no more than the attempt before it: that attempt is put back.
        recording::Live live = std::move(found->second);
        state.live.erase(found);
        end_detached(std::move(live.recording()->session));
        const store::Fragment before = std::move(*live.previous);
        if (!live.resumed) {
            if (auto restored = recording::restore_audio(state.store, id); !restored) {
                return restored;
            }
        }
        if (auto put = stored(state.store.put_back(id, before)); !put) {
            return put;
        }
        if (auto expect = stored(state.store.expect_more_audio(id)); !expect) {
            return expect;
        }
        log_capture(id, fmt::format("the resend stopped at {} bytes, short of the {} here before; kept those",
                                    here, before.audio_bytes));
        if (auto shown = state.notify(id); !shown) {
            return shown;
        }
        if (!before.settled()) {
            // The attempt put back had not finished either: what it left on disk is transcribed now.
            spawn(executor(), put_back(*this, std::string(id)));
        }
        return {};
    }
    if (found != state.live.end()) {
        // Hold is what makes the finished transcript a draft instead of a turn for an agent.
        found->second.mode = recording::Mode::hold;
    }
    if (auto expect = stored(state.store.expect_more_audio(id)); !expect) {
        return expect;
    }
    auto finalizing = finalize(state, id);
    if (!finalizing) {
        return std::unexpected(std::move(finalizing.error()));
    }
    return {};
}

void Captures::reap_idle() const {
    auto state = lock();
    const auto now = Clock::now();
    std::vector<std::pair<std::string, std::chrono::milliseconds>> idle;
    // Ids are collected first, because cut_off can erase from this map, which would break a loop
    // still running over it.
    for (auto& [id, live] : state->live) {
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
            // Held for this block only: a reference kept across the wait would keep the pipeline
            // alive, and the loop would never end.
            const auto pipeline = weak.upgrade();
            if (!pipeline) {
                co_return;
            }
            pipeline->reap_idle();
        }
        next += tick;
        // With a 1000 ms tick due at 5000 and work lasting until 6300, the next tick would be
        // 6000; it moves to 7300, so missed ticks are not made up in a burst.
        if (const auto now = Clock::now(); next <= now) {
            next = now + tick;
        }
    }
}

} // namespace

void spawn_reaper(const Captures& pipeline, std::chrono::milliseconds tick) {
    // A tick of zero or less would leave the loop no pause between passes, hence at least 1 ms.
    spawn(pipeline.executor(), reap(pipeline.downgrade(), std::max(tick, std::chrono::milliseconds(1))));
}

} // namespace varnel_server::captures
