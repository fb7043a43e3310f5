/*
 * Takes one stream from its wait for a slot to its last frame. The coroutine awaits the slot on
 * its own executor, has the blocking forwarding run on the pool, and resumes with the outcome. A
 * refused slot and a failed forwarding both end up as the code in the same `end` frame.
 */
#include "relay/tunnel/stream_worker.hpp"

#include "relay/forward/relay_sink.hpp"
#include "relay/forward/reply_headers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <type_traits>

namespace varnel_desktop::relay::tunnel {
namespace {

namespace proto = varnel_relay_proto;
using Outcome = forward::Forwarded<void>;

// A coroutine keeps its parameters in its own frame, so the call lives as long as it runs.
template <typename Work> boost::asio::awaitable<std::invoke_result_t<Work&>> call(Work work) {
    co_return work();
}

[[nodiscard]] Outcome run_stream(const StreamJob& job, const StreamSlot& slot) {
    const forward::StreamCall stream_call{
        .server_url = job.server_url,
        .route = forward::Route::relay,
        .device_id = job.device_id,
        .k_m2w = job.keys.kM2W,
        .reply_headers =
            forward::reply_headers(job.shared->surroundings(), job.relay_url, forward::LanAddress::as_known),
        .request = job.request,
        .limits = job.limits,
    };
    const auto sink = forward::relay_sink(slot, job.stream, job.frames, job.rid);
    try {
        return forward::stream_local(stream_call, *slot.stop(), sink);
    } catch (const std::exception& e) {
        // Left to escape, the exception would be rethrown at the worker's `co_await`, skipping
        // both the removal from the table and the `end` frame.
        return std::unexpected(forward::failure(forward::Failure::Kind::server_read_failed, e.what()));
    }
}

} // namespace

boost::asio::awaitable<void> stream_worker(StreamJob job, boost::asio::any_io_executor blocking) {
    auto granted = co_await Shared::begin_stream(job.shared, job.device_id, job.keys);
    { const Gauge::Hold given_back = std::move(job.waiting); }
    std::optional<std::string> error; // the code the device is told, none when the stream just ended
    if (!granted) {
        error = std::move(granted.error());
    } else {
        const StreamSlot slot = std::move(*granted);
        // The stream gets the same stop object that `run_stream` passes to the forwarding, and
        // gets it before that work is started.
        job.stream->attach(slot.stop());
        // References are enough: this coroutine stays suspended, with `job` and `slot` in its
        // frame, until the work has returned.
        auto work = [&job, &slot] { return run_stream(job, slot); };
        auto on_pool = call(std::move(work));
        const Outcome outcome =
            co_await boost::asio::co_spawn(blocking, std::move(on_pool), boost::asio::use_awaitable);
        if (!outcome) {
            error = std::string(forward::code(outcome.error().kind));
        }
    }
    // Taken out before the flag is read: from here on `cancel_all` no longer finds this stream.
    job.streams->remove(job.rid);
    if (job.stream->cancelled()) {
        co_return;
    }
    const proto::Header::End end{.rid = job.rid, .error = std::move(error)};
    // A closed channel means the connection is gone, and the end with it.
    static_cast<void>(job.frames(proto::Frame{.header = {std::move(end)}, .body = {}}));
}

} // namespace varnel_desktop::relay::tunnel
