// Thread titles.

#include "server/captures/wording/titling.hpp"

#include "server/captures/core.hpp"
#include "server/captures/log.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"

#include <fmt/format.h>

namespace varnel_server::captures::wording {
namespace asio = boost::asio;

// Makes a title for a thread from its opening capture and stores it. The request is made while the
// caller holds State, but the answer is awaited in a spawned task, which passes it to titled
// through a pipeline step; titled takes the lock for itself. The returned error covers just the
// lookup of the capture, because a title maker's failure arrives later and is logged by the task.
Result<void> Titling::summarize(State& state, std::string_view id, const std::string& text,
                                const std::optional<std::string>& reply) const {
    if (!core_.titles) {
        return {};
    }
    auto capture = stored(state.store->get(id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    // The opener shares its id with the thread: capture "a" in conversation "a" gets a title,
    // while "b" in conversation "a" ends here without error.
    if (!*capture || (*capture)->conversation_id != id) {
        return {};
    }
    auto pending = core_.titles->make(text, reply);
    auto task = [](Captures pipeline, std::string thread_id,
                   decltype(pending) pending) -> asio::awaitable<void> {
        auto title = co_await std::move(pending);
        if (!title) {
            log_conversation(thread_id, fmt::format("no title: {}", title.error()));
            co_return;
        }
        auto store = [&] { pipeline.titling().titled(thread_id, *title); };
        co_await pipeline.step(std::move(store));
    };
    spawn(core_.executor(), task(core_.handle(), std::string(id), std::move(pending)));
    return {};
}

// Takes the lock, so it must not be called by code that already holds it. An empty title leaves
// the stored one untouched.
void Titling::titled(std::string_view thread_id, const std::string& title) const {
    if (title.empty()) {
        return;
    }
    auto state = core_.lock();
    auto stored_title = [&]() -> Result<bool> {
        auto opener = stored(state->store->get(thread_id));
        if (!opener) {
            return std::unexpected(std::move(opener.error()));
        }
        // The opener can vanish while the title is being made; false then means neither stored nor
        // logged.
        if (!*opener) {
            return false;
        }
        if (auto set = stored(state->store->set_summary(thread_id, title)); !set) {
            return std::unexpected(std::move(set.error()));
        }
        if (auto shown = state->notify_conversation(thread_id); !shown) {
            return std::unexpected(std::move(shown.error()));
        }
        return true;
    }();
    if (!stored_title) {
        log_conversation(thread_id, fmt::format("title not stored: {}", stored_title.error().text()));
    } else if (*stored_title) {
        log_conversation_words(thread_id, "titled", title);
    }
}

} // namespace varnel_server::captures::wording
