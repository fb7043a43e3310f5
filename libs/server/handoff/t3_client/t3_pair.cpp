#include "server/blocking.hpp"
#include "server/handoff/oauth/oauth.hpp"
#include "server/handoff/oauth/pairing_code.hpp"
#include "server/handoff/oauth/random.hpp"
#include "server/handoff/t3_client/t3.hpp"
#include "server/handoff/t3_client/t3_inner.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace varnel_server::handoff::t3_client {
namespace {

// The OAuth pairing itself, on the blocking pool: nothing is stored unless it succeeds to the end.
[[nodiscard]] Outcome<void> pair_blocking(const t3::CredentialStore& store, const mcp::Url& endpoint,
                                          const std::string& code) {
    if (auto ready = store.preflight(); !ready) {
        return std::unexpected(std::move(ready.error()));
    }
    auto random = oauth::random();
    if (!random) {
        return std::unexpected(std::move(random.error()));
    }
    // The redirect is read in memory, never served: the address only has to be one T3 accepts and this
    // attempt alone knows.
    const std::string callback_path = "/varnel-t3-connect/" + *random;
    auto pairing = oauth::OAuth::begin(endpoint, "http://127.0.0.1" + callback_path, callback_path);
    if (!pairing) {
        return std::unexpected(std::move(pairing.error()));
    }
    return oauth::OAuth::pair(std::move(*pairing), code, store);
}

[[nodiscard]] boost::asio::awaitable<Outcome<void>> attempt(std::shared_ptr<T3::Inner> inner,
                                                            std::string code) {
    auto held = inner->connect_lock.try_lock();
    if (!held) {
        co_return std::unexpected(
            "A connection attempt is already in progress for this T3 instance. Wait, then "
            "refresh.");
    }
    if (!inner->url) {
        co_return std::unexpected(inner->url.error());
    }
    if (!inner->store) {
        co_return std::unexpected(inner->store.error());
    }
    auto work = [store = *inner->store, endpoint = *inner->url, code = std::move(code)] {
        return pair_blocking(store, endpoint, code);
    };
    auto ran = co_await blocking::run(inner->blocking, std::move(work));
    Outcome<void> outcome = ran ? std::move(*ran) : std::unexpected(std::string(task_stopped));
    {
        std::lock_guard lock(inner->pair_failure_mutex);
        inner->pair_failure = outcome ? std::nullopt : std::optional(outcome.error());
    }
    co_return outcome;
}

} // namespace

boost::asio::awaitable<Outcome<void>> T3::pair(std::string typed_code) const {
    auto code = oauth::pairing_code(typed_code);
    if (!code) {
        co_return std::unexpected(std::move(code.error()));
    }
    // The attempt is a task of its own, so that a caller who stops waiting does not stop it halfway.
    varnel::async::SharedResult<Outcome<void>> outcome;
    auto task = attempt(inner_, std::move(*code));
    auto done = [outcome](const std::exception_ptr& failed, Outcome<void> result) mutable {
        outcome.set(failed ? std::unexpected(std::string(task_stopped)) : std::move(result));
    };
    // Named values, not temporaries, beside the co_await: g++ 12 mishandles those.
    const auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(executor, std::move(task), std::move(done));
    co_await outcome.async_wait(boost::asio::use_awaitable);
    co_return *outcome.peek();
}

} // namespace varnel_server::handoff::t3_client
