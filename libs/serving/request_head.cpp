#include "serving/request_head.hpp"

#include "serving/feed.hpp"

#include <algorithm>
#include <iterator>

namespace varnel_serving {
namespace {

namespace asio = boost::asio;

// Waits for the first byte of a request on a connection that holds none; whether one came in time. A head
// counted from the start must come whole within its time, its first byte too.
asio::awaitable<bool> first_byte(Channel& channel, boost::beast::flat_buffer& buffer,
                                 const HeadLimits& limits) {
    const auto wait =
        limits.counted == HeadClock::from_start ? std::min(limits.idle, limits.whole) : limits.idle;
    const Channel::Read first =
        co_await channel.read_some(buffer.prepare(limits.read_size), Clock::now() + wait);
    if (first.error || first.timed_out || first.size == 0) {
        co_return false;
    }
    buffer.commit(first.size);
    co_return true;
}

HeadOutcome outcome_of(Fed fed) {
    switch (fed) {
    case Fed::done:
        return HeadOutcome::whole;
    case Fed::over_limit:
        return HeadOutcome::too_large;
    case Fed::malformed:
        return HeadOutcome::malformed;
    case Fed::timed_out:
        return HeadOutcome::timed_out;
    case Fed::closed:
        return HeadOutcome::closed;
    case Fed::failed:
        return HeadOutcome::failed;
    }
    return HeadOutcome::failed;
}

} // namespace

asio::awaitable<Head> read_head(Channel& channel, boost::beast::flat_buffer& buffer, RequestParser& parser,
                                const HeadLimits& limits) {
    const auto started = Clock::now();
    parser.header_limit(static_cast<std::uint32_t>(limits.max_bytes));
    parser.body_limit(boost::none);
    parser.eager(false);
    if (buffer.size() == 0 && !co_await first_byte(channel, buffer, limits)) {
        co_return Head{.outcome = HeadOutcome::idle, .first_byte = {}};
    }
    Head head{.outcome = HeadOutcome::whole, .first_byte = Clock::now()};
    const auto deadline =
        (limits.counted == HeadClock::from_start ? started : head.first_byte) + limits.whole;
    std::uint64_t size = 0;
    head.outcome = outcome_of(co_await feed(channel, buffer, parser, FeedUntil::head, limits.read_size, size,
                                            [deadline] { return deadline; }));
    if (head.outcome != HeadOutcome::whole) {
        co_return head;
    }
    // Beast's own limit leaves a little room beyond the one the head is held to.
    const auto& message = parser.get();
    if (size > limits.max_bytes) {
        head.outcome = HeadOutcome::too_large;
    } else if (static_cast<std::size_t>(std::distance(message.begin(), message.end())) > limits.max_fields) {
        head.outcome = HeadOutcome::too_many_fields;
    }
    co_return head;
}

} // namespace varnel_serving
