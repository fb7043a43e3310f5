// The routes of the home-network listener: the health probe, the forwarding of a sealed request, a sealed
// event stream and the three pairing steps. Forwards and streams block a thread of the runtime's pool; the
// connection waits for them without holding an io thread.

#include "common/crypto.hpp"
#include "relay/forward/forward.hpp"
#include "relay/forward/home_sink.hpp"
#include "relay/forward/reply_headers.hpp"
#include "relay/lan/answer.hpp"
#include "relay/lan/context.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <exception>
#include <type_traits>

namespace varnel_desktop::relay::lan {
namespace {

namespace asio = boost::asio;
using State = Listener::State;
using varnel::crypto::bytes_of;
using varnel_serving::Channel;

constexpr std::string_view last_chunk = "0\r\n\r\n";

// A coroutine keeps its parameters in its own frame, so the call lives as long as it runs.
template <typename Work> asio::awaitable<std::invoke_result_t<Work&>> call(Work work) {
    co_return work();
}

// Runs the call on the pool and resumes on the connection's strand. The call is not tied to the connection's
// cancellation: the slot belongs to the strand, and a call that ends on a pool thread must not touch it while
// the listener's stop cancels the connection there.
template <typename Work>
asio::awaitable<std::invoke_result_t<Work&>> on_pool(const asio::any_io_executor& pool, Work work) {
    auto on_thread = call(std::move(work));
    co_return co_await asio::co_spawn(
        pool, std::move(on_thread),
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

struct DeviceKeys {
    std::string id;
    store::Keys keys;
};

// The stored device the request names in `x-varnel-device`, with keys that decode.
std::optional<DeviceKeys> device_keys(const Request& request, relay::Shared& shared) {
    if (!request.device) {
        return std::nullopt;
    }
    return shared.with_store([&](store::Store& devices) -> std::optional<DeviceKeys> {
        const store::Device* device = devices.find(*request.device);
        if (device == nullptr) {
            return std::nullopt;
        }
        auto keys = store::keys(*device);
        if (!keys) {
            return std::nullopt;
        }
        return DeviceKeys{device->device_id, *keys};
    });
}

Answer json_answer(const home::Answer& answer) {
    return {answer.status, "application/json", answer.body};
}

// All the bytes within the limit, on the connection's strand.
asio::awaitable<bool> write_all(Channel& channel, std::string_view bytes, std::chrono::milliseconds limit) {
    co_return co_await channel.write(asio::buffer(bytes.data(), bytes.size()), limit) ==
        varnel_serving::Written::whole;
}

// The same from a blocking-pool thread while the connection's task waits for that thread: the write runs on
// the connection's strand, and the thread waits for it. False also when the runtime stopped meanwhile.
bool write_from_pool(const std::shared_ptr<Channel>& channel, std::string_view bytes,
                     std::chrono::milliseconds limit) {
    auto on_strand = [](std::shared_ptr<Channel> to, std::string copy,
                        std::chrono::milliseconds within) -> asio::awaitable<bool> {
        co_return co_await write_all(*to, copy, within);
    };
    try {
        return asio::co_spawn(channel->executor(), on_strand(channel, std::string(bytes), limit),
                              asio::use_future)
            .get();
    } catch (const std::exception&) {
        return false; // the runtime went before the write could run
    }
}

asio::awaitable<bool> respond(Channel& channel, const State& state, const Answer& answer, bool keep_alive) {
    const std::string bytes = written(answer, keep_alive ? KeepAlive::yes : KeepAlive::no);
    const bool sent = co_await write_all(channel, bytes, state.limits.write);
    co_return sent&& keep_alive;
}

// The answer of a forward, once the local server has answered, or the refusal its failure is answered with.
Answer forwarded(relay::Shared& shared, const forward::Target& target, const DeviceKeys& device,
                 std::span<const std::uint8_t> envelope, const forward::LocalLimits& limits) {
    forward::Forwarded<varnel_relay_proto::Bytes> sealed;
    try {
        sealed = forward::handle_with(shared, target, device.id, device.keys, envelope, limits);
    } catch (const std::exception& e) {
        sealed = std::unexpected(forward::failure(forward::Failure::Kind::server_read_failed, e.what()));
    }
    if (!sealed) {
        return refused(sealed.error());
    }
    return {200, "application/octet-stream", std::string(sealed->begin(), sealed->end())};
}

// Answers a forward; whether the connection goes on.
asio::awaitable<bool> forward_request(const std::shared_ptr<State>& state, Channel& channel,
                                      Request& request) {
    const bool keep_alive = request.keep_alive;
    auto running = state->forwards.hold_below(forward_limit);
    if (!running) {
        const Answer refusal = busy();
        co_return co_await respond(channel, *state, refusal, keep_alive);
    }
    relay::Shared& shared = *state->shared;
    // The forward stays in flight until its answer is written.
    const relay::Gauge::Hold in_flight = shared.lan_in_flight.hold();
    if (shared.updating.load(std::memory_order_acquire)) {
        const Answer refusal = busy();
        co_return co_await respond(channel, *state, refusal, keep_alive);
    }
    auto device = device_keys(request, shared);
    if (!device) {
        const Answer unknown = unknown_device();
        co_return co_await respond(channel, *state, unknown, keep_alive);
    }
    const Config config = state->config.get();
    auto work = [shared = state->shared,
                 target = forward::Target{.server_url = config.server_url,
                                          .relay_url = shared.relay_url_for(config),
                                          .route = forward::Route::direct},
                 device = std::move(*device), envelope = std::move(request.body),
                 limits = state->limits.local, place = std::move(*running)]() mutable {
        Answer answer = forwarded(*shared, target, device, bytes_of(envelope), limits);
        // The device may send its next forward as soon as it has this answer: its place is given back
        // first, or that forward could find it still taken and be turned away as busy.
        const relay::Gauge::Hold finished = std::move(place);
        return answer;
    };
    const Answer answer = co_await on_pool(state->blocking, std::move(work));
    co_return co_await respond(channel, *state, answer, keep_alive);
}

struct Streamed {
    forward::Forwarded<void> outcome;
    bool wrote_head = false;
};

// Every answer of a stream is written without keep-alive: the connection ends with it.
asio::awaitable<void> stream(const std::shared_ptr<State>& state, Channel& channel, std::uint64_t serial,
                             Request& request) {
    relay::Shared& shared = *state->shared;
    auto device = device_keys(request, shared);
    if (!device) {
        const Answer unknown = unknown_device();
        co_await respond(channel, *state, unknown, false);
        co_return;
    }
    const auto opened = forward::open_stream(shared, device->id, device->keys, bytes_of(request.body));
    if (!opened) {
        const Answer refusal = refused(opened.error());
        co_await respond(channel, *state, refusal, false);
        co_return;
    }
    auto granted = co_await relay::Shared::begin_stream(state->shared, device->id, device->keys);
    if (!granted) {
        const Answer no_slot = error_answer(503, granted.error());
        co_await respond(channel, *state, no_slot, false);
        co_return;
    }
    Streamed streamed;
    {
        const relay::StreamSlot slot = std::move(*granted);
        state->set_stream(serial, slot.stop());
        const Config config = state->config.get();
        const forward::StreamCall stream_call{
            .server_url = config.server_url,
            .route = forward::Route::direct,
            .device_id = device->id,
            .k_m2w = device->keys.kM2W,
            .reply_headers = forward::reply_headers(shared.surroundings(), shared.relay_url_for(config),
                                                    forward::LanAddress::as_known),
            .request = *opened,
            .limits = state->limits.stream,
        };
        auto work = [&slot, &stream_call, to = channel.shared_from_this(),
                     write_limit = state->limits.write]() -> Streamed {
            forward::HomeSink home(slot, [&to, write_limit](std::string_view bytes) {
                return write_from_pool(to, bytes, write_limit);
            });
            const forward::Sink sink = [&home](std::span<const std::uint8_t> record) { return home(record); };
            try {
                auto outcome = forward::stream_local(stream_call, *slot.stop(), sink);
                return {std::move(outcome), home.wrote_head()};
            } catch (const std::exception& e) {
                return {
                    std::unexpected(forward::failure(forward::Failure::Kind::server_read_failed, e.what())),
                    home.wrote_head()};
            }
        };
        streamed = co_await on_pool(state->blocking, std::move(work));
        state->set_stream(serial, nullptr);
    } // the slot is released here
    if (streamed.wrote_head) {
        // How the stream ended is not told: the device sees its chunked answer end.
        static_cast<void>(co_await write_all(channel, last_chunk, state->limits.write));
        co_return;
    }
    const Answer ended = streamed.outcome ? gone() : refused(streamed.outcome.error());
    co_await respond(channel, *state, ended, false);
}

std::optional<std::string_view> secret_of(const Request& request) {
    return request.pairing_secret ? std::optional<std::string_view>(*request.pairing_secret) : std::nullopt;
}

} // namespace

asio::awaitable<bool> serve(const std::shared_ptr<State>& state, Channel& channel, std::uint64_t serial,
                            const std::string& peer, Request request) {
    relay::Shared& shared = *state->shared;
    const Route route = route_of(request.method, request.path);
    const bool keep_alive = request.keep_alive;
    if (std::holds_alternative<route::Health>(route)) {
        const Answer ok{200, "text/plain", "ok"};
        co_return co_await respond(channel, *state, ok, keep_alive);
    }
    if (std::holds_alternative<route::Forward>(route)) {
        co_return co_await forward_request(state, channel, request);
    }
    if (std::holds_alternative<route::Stream>(route)) {
        co_await stream(state, channel, serial, request);
        co_return false;
    }
    if (const auto* hello = std::get_if<route::PairHello>(&route)) {
        const auto answer = shared.home_hello(peer, hello->code, bytes_of(request.body));
        co_return co_await respond(channel, *state, json_answer(answer), keep_alive);
    }
    if (const auto* reveal = std::get_if<route::PairReveal>(&route)) {
        const auto answer =
            shared.home_reveal(peer, reveal->code, secret_of(request), bytes_of(request.body));
        co_return co_await respond(channel, *state, json_answer(answer), keep_alive);
    }
    if (const auto* result = std::get_if<route::PairResult>(&route)) {
        // The wait holds a handle to the shared state (this connection's) until it ends.
        auto wait = shared.home_result(peer, result->code, request.pairing_secret);
        const auto answer = co_await std::move(wait);
        co_return co_await respond(channel, *state, json_answer(answer), keep_alive);
    }
    const Answer none = not_found();
    co_return co_await respond(channel, *state, none, keep_alive);
}

} // namespace varnel_desktop::relay::lan
