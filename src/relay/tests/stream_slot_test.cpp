// Device event stream slots: 8 in all, 2 per device, a 2 s wait for a slot and a 900 s life, under a clock
// the test moves.

#include "relay/tests/shared_fixture.hpp"

#include <array>
#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

namespace {

using namespace varnel_relay_test;
using namespace std::chrono_literals;

using Granted = std::expected<relay::StreamSlot, std::string>;

// Ten devices, dev-0 to dev-9, each with its own keys: enough for eight streams on separate
// devices and two more that have to wait. Time moves only through advance(), so the limits can be
// tested to the millisecond.
class StreamSlots : public SharedFixture {
protected:
    StreamSlots() {
        for (std::uint8_t i = 0; i < 10; ++i) {
            add(device_with("dev-" + std::to_string(i), static_cast<std::uint8_t>(10 * i)));
        }
    }

    // The number has to follow the constructor's 10 * i: a slot is live only while its keys match
    // the stored ones. Only 0 to 9 name stored devices.
    store::Keys keys_of(int device) {
        return *store::keys(
            device_with("dev-" + std::to_string(device), static_cast<std::uint8_t>(10 * device)));
    }
    // Starts the request and returns at once. The optional stays empty while the request waits;
    // then it holds either the slot or the refusal, which is why tests check *asked before
    // **asked.
    std::shared_ptr<std::optional<Granted>> ask(int device) {
        return start(relay::Shared::begin_stream(shared_, "dev-" + std::to_string(device), keys_of(device)));
    }
    // A slot granted at once.
    relay::StreamSlot open(int device) {
        // For requests that needn't wait. The slot is moved out to the caller, and destroying it
        // releases it.
        auto asked = ask(device);
        EXPECT_TRUE(*asked && **asked) << "dev-" << device << " granted at once";
        return std::move(**asked).value();
    }
};

TEST_F(StreamSlots, ANinthStreamWaitsForAReleaseOrIsBusyAfterTwoSeconds) {
    // Optionals, so that a single slot can be released with reset() while the others stay open.
    // Each belongs to another device, which keeps the limit of 2 per device out of play.
    std::vector<std::optional<relay::StreamSlot>> open_slots;
    for (int i = 0; i < 8; ++i) {
        open_slots.emplace_back(open(i));
    }
    auto ninth = ask(8);
    EXPECT_FALSE(*ninth) << "waits";
    advance(1'999ms);
    EXPECT_FALSE(*ninth);
    open_slots[3].reset();
    // Lets the waiting request run after the release; no time has to pass for it.
    settle();
    ASSERT_TRUE(*ninth);
    ASSERT_TRUE(**ninth) << "granted when one of the eight was released";

    // The ninth took the freed slot, so eight are held again. The tenth is still waiting at 1,999
    // ms and is refused at exactly 2,000.
    auto tenth = ask(9);
    advance(1'999ms);
    EXPECT_FALSE(*tenth);
    advance(1ms);
    ASSERT_TRUE(*tenth);
    EXPECT_EQ(**tenth, std::unexpected(std::string("busy")));

    // A refused request leaves nothing behind: a slot released now is free at once.
    open_slots[0].reset();
    EXPECT_TRUE(open(9).live());
}

TEST_F(StreamSlots, ADevicesThirdStreamStopsItsOldestAndWaitsForIt) {
    auto first = std::make_optional(open(1));
    auto second = open(1);
    EXPECT_FALSE(first->stop()->stopped()) << "a second stream leaves the first alone";

    // The request stops the device's oldest stream but gets no slot from that alone. A stopped
    // stream is no longer live, yet it counts until its owner releases it, so the limit of 2 holds
    // all along.
    auto third = ask(1);
    EXPECT_TRUE(first->stop()->stopped()) << "the oldest is told to stop";
    EXPECT_FALSE(second.stop()->stopped());
    EXPECT_FALSE(*third) << "it waits until the oldest released its slot";
    EXPECT_FALSE(first->live());
    first.reset();
    settle();
    ASSERT_TRUE(*third);
    ASSERT_TRUE(**third);
    // Serials grow in the order of granting, which is what tells the oldest stream from the
    // others.
    EXPECT_GT((**third)->serial(), second.serial());
}

TEST_F(StreamSlots, StreamsAlreadyStoppedCountUntilReleasedAndAreNotStoppedAgain) {
    auto first = std::make_optional(open(2));
    auto second = std::make_optional(open(2));
    // Both streams are stopped but not released, so the device still holds 2 and there is none
    // left to stop. The third request can only wait out its 2 s.
    first->stop()->stop();
    second->stop()->stop();
    auto third = ask(2);
    EXPECT_FALSE(*third);
    advance(2'000ms);
    ASSERT_TRUE(*third);
    EXPECT_EQ(**third, std::unexpected(std::string("busy")));

    auto fourth = ask(2);
    // One release is enough: the first, still unreleased, and the fourth make 2.
    second.reset();
    settle();
    ASSERT_TRUE(*fourth);
    EXPECT_TRUE(**fourth);
}

TEST_F(StreamSlots, ASlotLivesNineHundredSecondsWhileItsDeviceAndKeysStay) {
    auto slot = open(1);
    advance(899'999ms);
    EXPECT_TRUE(slot.live());
    // The life ends at 900,000 ms exactly; the deadline itself is already too late.
    advance(1ms);
    EXPECT_FALSE(slot.live()) << "not at its deadline";

    auto forgotten = open(2);
    auto forgotten_too = open(2);
    // Forgetting the device ends both of its streams, though neither slot has been released yet.
    EXPECT_EQ(shared_->forget_device("dev-2"), "dev-2") << "queued for revocation";
    EXPECT_FALSE(forgotten.live());
    EXPECT_TRUE(forgotten.stop()->stopped());
    EXPECT_FALSE(forgotten_too.live());

    auto repaired = open(3);
    EXPECT_TRUE(repaired.live());
    // Only the stored key changes; nobody signals the stream. Whoever holds a slot therefore has
    // to ask live() and can't rely on the stop signal alone. The ASSERT inside leaves only the
    // lambda, not the test.
    shared_->with_store([](store::Store& s) {
        store::Device* device = s.find("dev-3");
        ASSERT_NE(device, nullptr);
        device->k_w2m = device_with("dev-3", 99).k_w2m; // paired again under the same id
    });
    EXPECT_FALSE(repaired.live());
    EXPECT_FALSE(repaired.stop()->stopped()) << "told by its keys, not by a stop";
}

TEST_F(StreamSlots, OpenStreamsAloneKeepNoInstallWaiting) {
    // An open slot, by itself, is not reported by in_flight().
    auto slot = open(1);
    EXPECT_EQ(shared_->in_flight(), std::nullopt);
}

} // namespace

namespace {

namespace asio = boost::asio;

// Stream workers on two runtime threads with the system clock: however their requests and releases
// interleave, no more than 8 slots are held at once and no device holds more than 2.
TEST(StreamSlotsAtOnce, NeverExceedTheirLimits) {
    constexpr int devices = 10;
    // Six workers for each device and 60 for 8 slots, so both limits are contested.
    constexpr int workers = 60;
    store::Store stored;
    for (int i = 0; i < devices; ++i) {
        ASSERT_TRUE(stored.add(device_with("dev-" + std::to_string(i), static_cast<std::uint8_t>(10 * i))));
    }
    auto shared = std::make_shared<relay::Shared>(std::move(stored), nullptr, relay::Surroundings::system());

    std::atomic<int> held{0};
    std::atomic<int> most{0};
    std::array<std::atomic<int>, devices> held_by{};
    std::atomic<int> most_by_one{0};
    std::atomic<int> finished{0};
    std::atomic<int> granted{0};
    // Raises peak to value unless it is that high already. A failed exchange loads the current
    // peak into seen, so the loop ends when the value is stored or another thread has stored one
    // at least as high.
    const auto raise = [](std::atomic<int>& peak, int value) {
        for (int seen = peak.load(); value > seen && !peak.compare_exchange_weak(seen, value);) {
        }
    };
    // The coroutines use the lambda's captures by reference, so worker and the counters have to
    // outlive them; both runs end before the test returns.
    const auto worker = [&](int index) -> asio::awaitable<void> {
        const int device = index % devices;
        const std::string id = "dev-" + std::to_string(device);
        auto slot = co_await relay::Shared::begin_stream(
            shared, id, *store::keys(device_with(id, static_cast<std::uint8_t>(10 * device))));
        if (slot) {
            ++granted;
            // The counters go up after the slot is granted and down before it is released at the
            // end of the coroutine. They can therefore lag behind the slots really held but never
            // exceed them, and a peak above a limit is a real breach.
            raise(most, ++held);
            raise(most_by_one, ++held_by[device]);
            // Each post gives up the thread, so other workers get to run while this slot is held.
            // A stopped slot leaves the loop early, making room for the request that waits for it.
            for (int i = 0; i < 20 && slot->live(); ++i) {
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            }
            --held_by[device];
            --held;
        }
        ++finished;
    };

    asio::io_context io;
    // All workers are spawned before either thread runs the context, since run() returns at once
    // when there is no work.
    for (int i = 0; i < workers; ++i) {
        asio::co_spawn(io, worker(i), asio::detached);
    }
    std::thread second([&] { io.run(); });
    io.run();
    second.join();

    EXPECT_EQ(finished.load(), workers);
    // Without a single grant the limits below would hold trivially.
    EXPECT_GT(granted.load(), 0);
    EXPECT_LE(most.load(), 8);
    EXPECT_LE(most_by_one.load(), 2);
}

} // namespace
