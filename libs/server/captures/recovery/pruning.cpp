// The regular pruning of old audio. The start-up prunes once itself; this task goes on from there.

#include "server/captures/recovery/pruning.hpp"

#include "common/log.hpp"
#include "server/captures/captures.hpp"
#include "server/captures/spawn.hpp"
#include "server/store/store.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace varnel_server::captures::recovery {
namespace asio = boost::asio;
namespace vlog = varnel::log;

namespace {

// Ticks stay on their schedule: ticks missed while the machine slept are taken at once, one after the other.
asio::awaitable<void> prune_regularly(WeakCaptures weak, std::uint32_t retention_days,
                                      std::chrono::milliseconds interval) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        next += interval;
        timer.expires_at(next);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        const auto pipeline = weak.upgrade();
        if (!pipeline) {
            co_return;
        }
        auto prune = [retention_days](store::Store& store) { return store.prune_audio(retention_days); };
        auto pruned = co_await pipeline->on_store(std::move(prune));
        if (!pruned) {
            vlog::error("server", "pruning old audio failed: {}", pruned.error().text());
        } else if (*pruned > 0) {
            vlog::info("server", "pruned audio for {} captures", *pruned);
        }
    }
}

} // namespace

void spawn_pruning(const Captures& pipeline, std::uint32_t retention_days) {
    const auto interval = std::max(pipeline.timings().audio_prune_interval, std::chrono::milliseconds(1));
    spawn(pipeline.executor(), prune_regularly(pipeline.downgrade(), retention_days, interval));
}

} // namespace varnel_server::captures::recovery
