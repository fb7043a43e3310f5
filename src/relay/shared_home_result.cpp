/*
 * Answers a device's long poll for its pairing result. Each pass looks the pairing up again under
 * the lock, answers if it can, and otherwise sleeps until the pairing changes or the deadline
 * passes.
 */
#include "relay/shared.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace varnel_desktop::relay {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

home::Answer no_content() {
    return {204, ""};
}

} // namespace

boost::asio::awaitable<home::Answer> Shared::home_result(std::string client, std::string code,
                                                         std::optional<std::string> secret) {
    if (!home_pairing.allow("result", client, home::result_limit)) {
        co_return home::rate_limited();
    }
    const Instant deadline = around_.clock->now() + result_poll_wait;
    // A view into `secret`, which is taken by value and so lives in the coroutine across every
    // wait.
    const std::optional<std::string_view> sent =
        secret ? std::optional<std::string_view>(*secret) : std::nullopt;
    std::uint64_t number = 0;
    {
        const std::lock_guard lock(home_pairing.pairing_lock);
        home::Open* open = home::claimed(home_pairing.current, code, sent);
        if (open == nullptr) {
            co_return home::ended();
        }
        // The newest poll wins: the first gets 1, a second raises polls to 2, and the first wakes,
        // sees 2 instead of 1 and answers 204.
        number = ++open->polls;
        home_pairing.changed.notify_all(); // an older poll answers now
    }
    for (;;) {
        // Taken before the checks, so that a change between them and the wait is not missed.
        const std::uint64_t seen = home_pairing.changed.epoch();
        {
            // Scoped so that the lock is released before the wait; the pointer must not outlive
            // it, as the pairing may be replaced meanwhile.
            const std::lock_guard lock(home_pairing.pairing_lock);
            const home::Open* open = home::claimed(home_pairing.current, code, sent);
            if (open == nullptr) {
                co_return home::ended(); // closed or replaced
            }
            if (open->polls != number) {
                co_return no_content(); // a newer poll has begun
            }
            // Tested before expiry, so a result made just in time is still delivered.
            if (open->result_body) {
                co_return home::Answer{200, *open->result_body};
            }
            if (!open->live(now_ms())) {
                co_return home::ended();
            }
            if (around_.clock->now() >= deadline) {
                co_return no_content();
            }
        }
        co_await (home_pairing.changed.wait(seen) || around_.clock->wait_until(deadline));
    }
}

} // namespace varnel_desktop::relay
