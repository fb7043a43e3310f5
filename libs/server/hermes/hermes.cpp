/*
 * Sends one message to Hermes as a turn in a session and gives back the result, or an error
 * already turned into text. Hermes::dispatch builds the chat body and passes it with the shared
 * client to dispatch_turn, which awaits turn_in_session. That coroutine runs up to two blocking
 * steps on the thread pool, one after the other: creating a session when there is none to resume,
 * then the streamed chat. The chat starts only once the session is known, since it needs the
 * session's name.
 */
#include "server/hermes/hermes.hpp"

#include "server/blocking.hpp"
#include "server/config.hpp"
#include "server/hermes/chat.hpp"
#include "server/hermes/stream.hpp"

namespace varnel_server::hermes {
namespace {

using Turned = std::expected<traits::Dispatched, HermesError>;

// Each blocking step keeps its own copies: a turn whose waiting coroutine goes still runs the step to its
// end.
[[nodiscard]] traits::Awaitable<Turned> turn_in_session(boost::asio::thread_pool& pool,
                                                        std::shared_ptr<const Client> client, std::string key,
                                                        std::optional<std::string> resume, ChatBody body,
                                                        traits::Hooks hooks) {
    std::string session;
    // An empty session text counts as no session, so it leads to a new one just as a missing text
    // does.
    if (resume && !resume->empty()) {
        session = std::move(*resume);
    } else {
        // The key "abc" gives the session "varnel_abc".
        session = "varnel_" + key;
        auto create = [client, session] { return client->create_session(session); };
        auto created = co_await blocking::run(pool, std::move(create));
        // The result has two layers: the outer one fails when the pool's task failed, the inner
        // one when the request itself did. The outer must be checked first, because the inner
        // exists only if the task came back.
        if (!created) {
            co_return std::unexpected(HermesError::pool_task(std::move(created.error())));
        }
        if (!*created) {
            co_return std::unexpected(std::move(created->error()));
        }
    }
    // The pool is held by reference, so it must outlive the turn; the rest is owned by the
    // closure.
    auto converse = [client, &pool, session, body = std::move(body), hooks = std::move(hooks)] {
        return streamed_turn(client, pool, session, body, hooks);
    };
    auto turned = co_await blocking::run(pool, std::move(converse));
    if (!turned) {
        co_return std::unexpected(HermesError::pool_task(std::move(turned.error())));
    }
    co_return std::move(*turned);
}

[[nodiscard]] traits::Awaitable<traits::Outcome<traits::Dispatched>>
dispatch_turn(boost::asio::thread_pool& pool, std::shared_ptr<const Client> client, std::string key,
              std::optional<std::string> resume, ChatBody body, traits::Hooks hooks) {
    auto turned = co_await turn_in_session(pool, std::move(client), std::move(key), std::move(resume),
                                           std::move(body), std::move(hooks));
    if (!turned) {
        co_return std::unexpected(turned.error().text());
    }
    co_return std::move(*turned);
}

} // namespace

std::optional<std::chrono::milliseconds> turn_limit(std::uint64_t seconds) {
    if (seconds == 0) {
        return std::nullopt;
    }
    return config::saturating_seconds(seconds);
}

Hermes Hermes::make(boost::asio::thread_pool& pool, std::string base_address, std::string key,
                    std::optional<std::chrono::milliseconds> idle_limit,
                    std::optional<std::chrono::milliseconds> overall_limit) {
    return Hermes(pool, std::make_shared<const Client>(std::move(base_address), std::move(key), idle_limit,
                                                       overall_limit));
}

Hermes Hermes::with_model(std::string model) const {
    Hermes chosen = *this;
    // An empty text also clears a model chosen earlier. The copy shares the client and the pool
    // with the original, whose own model stays as it was.
    chosen.model_ = model.empty() ? std::nullopt : std::optional(std::move(model));
    return chosen;
}

// Not a coroutine itself: it hands copies of its members to a free function, so the Hermes object
// may go while the turn is still awaited.
traits::Awaitable<traits::Outcome<traits::Dispatched>>
Hermes::dispatch(std::string conversation, std::string message, std::optional<std::string> session,
                 traits::Source source, traits::Hooks hooks) {
    // The body is made now, so the source line's age is that of the dispatch.
    return dispatch_turn(*pool_, client_, std::move(conversation), std::move(session),
                         chat_body(source, message, model_), std::move(hooks));
}

} // namespace varnel_server::hermes
