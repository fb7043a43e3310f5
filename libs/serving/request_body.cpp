#include "serving/request_body.hpp"

#include "serving/feed.hpp"

#include <algorithm>

namespace varnel_serving {
namespace {

namespace asio = boost::asio;

// The time by which the next bytes must come, and whether it is the pace that sets it.
struct Due {
    Clock::time_point at;
    bool by_pace = false;
};

Due next_due(const BodyLimits& limits, Clock::time_point started, std::uint64_t received) {
    Clock::time_point at = limits.until.value_or(Clock::time_point::max());
    if (limits.pause) {
        at = std::min(at, Clock::now() + *limits.pause);
    }
    if (limits.min_bytes_per_second == 0) {
        return {at, false};
    }
    const auto paced = started + limits.rate_grace +
                       std::chrono::milliseconds(received * 1000 / limits.min_bytes_per_second);
    return paced < at ? Due{paced, true} : Due{at, false};
}

} // namespace

asio::awaitable<BodyOutcome> read_body(Channel& channel, boost::beast::flat_buffer& buffer,
                                       RequestParser& parser, const BodyLimits& limits) {
    // A declared length is judged before any of the body is read; a chunked body as its chunks come.
    if (parser.content_length().value_or(0) > limits.max_bytes) {
        co_return BodyOutcome::too_large;
    }
    parser.body_limit(limits.max_bytes);
    parser.eager(true);
    const auto started = Clock::now();
    std::uint64_t received = 0;
    Due due;
    const auto deadline = [&] {
        due = next_due(limits, started, received);
        return due.at;
    };
    switch (co_await feed(channel, buffer, parser, FeedUntil::whole, limits.read_size, received, deadline)) {
    case Fed::done:
        co_return BodyOutcome::whole;
    case Fed::over_limit:
        co_return BodyOutcome::too_large;
    case Fed::malformed:
        co_return BodyOutcome::malformed;
    case Fed::timed_out:
        co_return due.by_pace ? BodyOutcome::too_slow : BodyOutcome::stopped;
    case Fed::closed:
        co_return BodyOutcome::closed;
    case Fed::failed:
        co_return BodyOutcome::failed;
    }
    co_return BodyOutcome::failed;
}

} // namespace varnel_serving
