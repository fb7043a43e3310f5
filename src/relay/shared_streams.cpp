#include "relay/shared.hpp"
#include "relay/stream_slot.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>

namespace varnel_desktop::relay {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

bool same_keys(const store::Keys& a, const store::Keys& b) {
    return a.kW2M == b.kW2M && a.kM2W == b.kM2W; // constant time, as for every key
}

// Every stream of the device still running but the newest is told to end: a device that asks for a new
// stream has at most its newest earlier one beside it.
void stop_older(const std::vector<LiveStream>& live, std::string_view device) {
    std::vector<const LiveStream*> running;
    for (const LiveStream& stream : live) {
        if (stream.device == device && !stream.stop->stopped()) {
            running.push_back(&stream);
        }
    }
    for (std::size_t i = 0; i + 1 < running.size(); ++i) {
        running[i]->stop->stop();
    }
}

// Streams told to stop count until their slots are released.
bool room_for(const std::vector<LiveStream>& live, std::string_view device) {
    const auto own = std::ranges::count_if(live, [&](const LiveStream& s) { return s.device == device; });
    return live.size() < stream_limit_total && static_cast<std::size_t>(own) < stream_limit_per_device;
}

} // namespace

bool Shared::slot_live(const StreamSlot& slot) {
    const std::lock_guard lock(store_lock_);
    const store::Device* device = store_.find(slot.device());
    if (device == nullptr) {
        return false;
    }
    const auto keys = store::keys(*device);
    return keys && same_keys(*keys, slot.keys());
}

void Shared::release_stream(std::uint64_t serial) {
    {
        const std::lock_guard lock(live_lock_);
        std::erase_if(live_, [serial](const LiveStream& s) { return s.serial == serial; });
    }
    stream_ended_.notify_all();
}

boost::asio::awaitable<std::expected<StreamSlot, std::string>>
Shared::begin_stream(std::shared_ptr<Shared> shared, std::string device_id, store::Keys keys) {
    const Instant deadline = shared->clock()->now() + stream_slot_wait;
    bool first_pass = true;
    for (;;) {
        // Taken before the test, so that a slot released between the test and the wait is not missed.
        const std::uint64_t seen = shared->stream_ended_.epoch();
        {
            const std::lock_guard lock(shared->live_lock_);
            if (first_pass) {
                stop_older(shared->live_, device_id);
                first_pass = false;
            }
            if (room_for(shared->live_, device_id)) {
                const std::uint64_t serial = shared->next_stream_.fetch_add(1);
                auto stop = std::make_shared<StopSignal>();
                shared->live_.push_back(LiveStream{device_id, stop, serial});
                const Instant ends = shared->clock()->now() + shared->stream_limit;
                co_return StreamSlot(shared, std::move(device_id), ends, std::move(stop), serial,
                                     std::move(keys));
            }
        }
        if (shared->clock()->now() >= deadline) {
            co_return std::unexpected(std::string("busy"));
        }
        co_await (shared->stream_ended_.wait(seen) || shared->clock()->wait_until(deadline));
    }
}

} // namespace varnel_desktop::relay
