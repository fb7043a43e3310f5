/*
 * Steers or stops a running turn from outside it. Both methods hand copies of the client and the
 * run id to a coroutine, which makes the blocking request on the pool and turns a failure of the
 * task or of the request into text. The stopped flag is shared with whoever made the handle, and
 * stop() sets it before its request starts.
 */
#include "server/hermes/hermes_run.hpp"

#include "server/blocking.hpp"
#include "server/hermes/client.hpp"
#include "server/hermes/runs.hpp"
#include "server/hermes/source.hpp"

namespace varnel_server::hermes {
namespace {

// The coroutines and their blocking calls keep their own copies: the handle, or the waiting coroutine, may go
// while a request is under way.
[[nodiscard]] traits::Awaitable<traits::Outcome<bool>> steer_on_pool(boost::asio::thread_pool& pool,
                                                                     std::shared_ptr<const Client> client,
                                                                     std::string run_id, std::string shaped) {
    auto work = [client, run_id, shaped] { return hermes::steer(*client, run_id, shaped); };
    auto steered = co_await blocking::run(pool, std::move(work));
    if (!steered) {
        co_return std::unexpected(HermesError::pool_task(std::move(steered.error())).text());
    }
    if (!*steered) {
        co_return std::unexpected(steered->error().text());
    }
    // The first star opens the pool's result, the second the request's, which leaves the bool.
    co_return **steered;
}

[[nodiscard]] traits::Awaitable<traits::Outcome<void>>
stop_on_pool(boost::asio::thread_pool& pool, std::shared_ptr<const Client> client, std::string run_id) {
    auto work = [client, run_id] { return hermes::stop(*client, run_id); };
    auto stopped = co_await blocking::run(pool, std::move(work));
    if (!stopped) {
        co_return std::unexpected(HermesError::pool_task(std::move(stopped.error())).text());
    }
    if (!*stopped) {
        co_return std::unexpected(stopped->error().text());
    }
    co_return traits::Outcome<void>{};
}

} // namespace

HermesRun::HermesRun(std::string run_id, std::shared_ptr<const Client> client, boost::asio::thread_pool& pool,
                     std::shared_ptr<std::atomic<bool>> stopped)
    : run_id_(std::move(run_id)), client_(std::move(client)), pool_(&pool), stopped_(std::move(stopped)) {}

traits::Awaitable<traits::Outcome<bool>> HermesRun::steer(std::string message, traits::Source source) {
    // The source line is added during this call, before the coroutine is awaited.
    return steer_on_pool(*pool_, client_, run_id_, with_source(source, message));
}

traits::Awaitable<traits::Outcome<void>> HermesRun::stop() {
    // This is a plain function, not a coroutine, so the flag is set even if the returned awaitable
    // is never awaited. The release order lets a reader that loads the flag with acquire also see
    // what was written before it.
    stopped_->store(true, std::memory_order_release);
    return stop_on_pool(*pool_, client_, run_id_);
}

} // namespace varnel_server::hermes
