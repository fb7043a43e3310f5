// The relay link's shared state: publishing, the pairing part, what keeps an install waiting, the counts of
// running work, and the small operations on the devices.

#include "relay/store/store_file.hpp"
#include "relay/tests/shared_fixture.hpp"

#include <stdexcept>
#include <thread>

namespace {

using namespace varnel_relay_test;
using namespace std::chrono_literals;
using P = relay::Pairing;

// Calls the relay link's shared record and compares the answers with what it published, stored and
// counted. The fixture appends each published state to a list, so the list's length before and
// after a call tells how many times that call published. The devices in a published state come
// from the store at that moment, while status, pairing and update carry over from one change to
// the next. Holds on the gauges count for as long as they live, so the tests use blocks to end
// them. The last test makes the calls from four threads at once.
relay::Status connected() {
    return {relay::Status::Connected{}};
}

TEST_F(SharedFixture, EveryChangePublishesOneCopyWithTheDevicesStoredThen) {
    shared_->update([](relay::RelayState& s) { s.status = {relay::Status::Connecting{}}; });
    ASSERT_EQ(published().size(), 1u);
    EXPECT_TRUE(last().devices.empty());

    add(device_with("dev-1", 1));
    EXPECT_EQ(published().size(), 1u) << "a store change alone publishes nothing";
    // The change touches only the status, so the device in the published copy must have come from
    // the store.
    shared_->update([](relay::RelayState& s) { s.status = connected(); });
    ASSERT_EQ(published().size(), 2u);
    EXPECT_EQ(last().status, connected());
    ASSERT_EQ(last().devices.size(), 1u) << "a status change shows the new device too";
    EXPECT_EQ(last().devices[0], relay::PairedWatch::from(device_with("dev-1", 1)));

    shared_->set_pairing({P::Opening{}});
    shared_->set_pairing({P::Opening{}});
    EXPECT_EQ(published().size(), 4u) << "the same pairing state is published again";
    EXPECT_EQ(last().pairing, relay::Pairing{P::Opening{}});

    // The updater's part: replaced by its own change, left alone by the relay link's.
    const relay::UpdateState update{.running = "0.1.0-1027",
                                    .status = {relay::UpdateStatus::Available{"0.1.1 (1030)"}}};
    // Publications five, six and seven change the update, the status and the pairing in turn. Each
    // starts from the state the one before left, so the last copy holds all three.
    shared_->update([&](relay::RelayState& s) { s.update = update; });
    shared_->update([](relay::RelayState& s) { s.status = {relay::Status::Error{"down"}}; });
    shared_->set_pairing({P::Idle{}});
    ASSERT_EQ(published().size(), 7u);
    EXPECT_EQ(last().update, update);
    EXPECT_EQ(last().status, relay::Status{relay::Status::Error{"down"}});
    EXPECT_EQ(last().devices.size(), 1u);

    // The fixture records a state before it returns open_, so the refused one is still counted, as
    // the eighth. A retry would make it nine.
    open_ = false; // the agent's feed has ended
    shared_->update([](relay::RelayState& s) { s.status = {relay::Status::Off{}}; });
    EXPECT_EQ(published().size(), 8u) << "offered once, refused, dropped";
}

TEST_F(SharedFixture, LosingTheRelayFailsOnlyAPairingInProgress) {
    const std::string text = "Lost the connection to the relay. Start pairing again.";
    const P failed{P::Failed{text}};
    struct Case {
        P before;
        P after;
    };
    // The five middle rows are pairings under way and take the new text. Idle, Paired and Failed
    // are resting states and stay, so an earlier failure keeps its own message.
    const Case cases[] = {
        {{P::Idle{}}, {P::Idle{}}},
        {{P::Opening{}}, failed},
        {{P::ShowCode{"123456", 9, std::nullopt}}, failed},
        {{P::Exchanging{"123456", 9, "Ada"}}, failed},
        {{P::CompareCodes{"Ada", "123456"}}, failed},
        {{P::Completing{"Ada"}}, failed},
        {{P::Paired{"Ada", false}}, {P::Paired{"Ada", false}}},
        {{P::Failed{"earlier"}}, {P::Failed{"earlier"}}},
    };
    for (const auto& c : cases) {
        shared_->set_pairing(c.before);
        // Counted after set_pairing has published, so the one more comes from lose_pairing alone.
        const auto count = published().size();
        shared_->lose_pairing(text);
        EXPECT_EQ(published().size(), count + 1) << "published again in every case";
        EXPECT_EQ(last().pairing, c.after);
    }
}

TEST_F(SharedFixture, LosingTheRelayLeavesAnOpenHomePairingAlone) {
    shared_->open_home_pairing();
    const auto count = published().size();
    const P shown = last().pairing;
    shared_->lose_pairing("The relay is turned off.");
    EXPECT_EQ(published().size(), count) << "nothing is published";
    EXPECT_EQ(last().pairing, shown);

    // Cancelling only lifts the exemption. The pairing still counts as under way, since an idle
    // one would stay idle, so the next loss fails it.
    shared_->cancel_home_pairing();
    shared_->lose_pairing("The relay is turned off.");
    EXPECT_EQ(last().pairing, relay::Pairing{P::Failed{"The relay is turned off."}});
}

TEST_F(SharedFixture, InFlightSaysWhatAnInstallWaitsFor) {
    EXPECT_EQ(shared_->in_flight(), std::nullopt);
    {
        // The permit is held until the block ends. A temporary would give it back before
        // in_flight() is asked.
        const auto permit = shared_->forward_permits.hold_below(relay::forward_limit);
        ASSERT_TRUE(permit);
        EXPECT_EQ(shared_->in_flight(), relay::sending_in_flight);
        shared_->set_pairing({P::CompareCodes{"Ada", "123456"}});
        EXPECT_EQ(shared_->in_flight(), relay::pairing_in_flight) << "whatever else is running";
        // Paired is an end state, so once the block gives the permit back nothing is left to wait
        // for.
        shared_->set_pairing({P::Paired{"Ada", true}});
    }
    EXPECT_EQ(shared_->in_flight(), std::nullopt);
    {
        // Taken with hold(), which has no limit, yet it keeps an install waiting just as a forward
        // permit does.
        const auto home_forward = shared_->lan_in_flight.hold();
        EXPECT_EQ(shared_->in_flight(), relay::sending_in_flight);
    }
    // A stream request waiting for a slot keeps no install waiting.
    const auto waiting = shared_->streams_waiting.hold_below(relay::streams_waiting_limit);
    EXPECT_EQ(shared_->in_flight(), std::nullopt);
}

TEST_F(SharedFixture, TenRefusedRequestsLeaveTheCountsAtZero) {
    struct Case {
        relay::Gauge* gauge;
        std::uint64_t limit;
    };
    const Case cases[] = {
        {&shared_->forward_permits, relay::forward_limit},
        {&shared_->streams_waiting, relay::streams_waiting_limit},
    };
    for (const auto& c : cases) {
        {
            // Keeps the holds alive so the gauge stays at its limit. The end of the block destroys
            // them, which must bring the count back to zero.
            std::vector<relay::Gauge::Hold> running;
            for (std::uint64_t i = 0; i < c.limit; ++i) {
                auto hold = c.gauge->hold_below(c.limit);
                ASSERT_TRUE(hold);
                running.push_back(std::move(*hold));
            }
            for (int i = 0; i < 10; ++i) {
                // Each refused answer is destroyed at once. If a refusal added to the count, or
                // its end took from it, the count below would be off by ten.
                EXPECT_FALSE(c.gauge->hold_below(c.limit)) << "refused";
            }
            EXPECT_EQ(c.gauge->count(), c.limit) << "a refusal counts nothing";
            // The emptied hold left in the vector is destroyed by pop_back and must give nothing
            // back. Only the new owner does, at the end of the block.
            relay::Gauge::Hold moved = std::move(running.back());
            running.pop_back();
            EXPECT_EQ(c.gauge->count(), c.limit) << "a moved hold is still one";
        }
        EXPECT_EQ(c.gauge->count(), 0u);
    }
    // Requests that end in an error or an early answer give their count back as well.
    for (int i = 0; i < 10; ++i) {
        try {
            // Unwinding destroys the hold before the catch is entered, so the count needs no
            // cleanup there.
            const auto counted = shared_->lan_in_flight.hold();
            throw std::runtime_error("server_unreachable");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_EQ(shared_->lan_in_flight.count(), 0u);
    EXPECT_EQ(shared_->in_flight(), std::nullopt);
}

TEST_F(SharedFixture, ForgettingADeviceQueuesItsRelayIdForRevocation) {
    add(device_with("dev-1", 1));
    auto home_only = device_with("lan_0123456789abcdef", 3, true);
    add(home_only);
    // The answer is the id the relay must revoke, or nothing if the relay has none for this
    // device. The same id is also queued in the store.
    EXPECT_EQ(shared_->forget_device("dev-1"), "dev-1");
    EXPECT_EQ(shared_->forget_device("lan_0123456789abcdef"), std::nullopt) << "the relay never knew it";
    EXPECT_EQ(shared_->forget_device("dev-gone"), "dev-gone") << "still queued";
    // Loaded afresh from the file, so this checks what was written to disk and not what the record
    // holds in memory.
    const auto kept = store::Store::load_from(dir_.path() / "relay.json", [](std::string_view) {});
    EXPECT_TRUE(kept.devices().empty());
    EXPECT_EQ(kept.pending_revokes(), (std::vector<std::string>{"dev-1", "dev-gone"}));
}

TEST_F(SharedFixture, DeviceForRelayFindsTheRelayIdentity) {
    add(device_with("dev-1", 1));
    add(device_with("lan_00000000000000aa", 3, true));
    auto registered = device_with("lan_00000000000000bb", 5, true);
    registered.relay = store::RelayDevice{.id = "r-9", .account = "acct", .token = std::nullopt};
    add(registered);
    auto broken = device_with("dev-2", 7);
    // Only one of the two keys is replaced: a single bad key is enough for the device not to be
    // found.
    broken.k_m2w = "c2hvcnQ=";
    add(broken);

    const auto relay_paired = shared_->device_for_relay("dev-1");
    ASSERT_TRUE(relay_paired);
    EXPECT_EQ(relay_paired->first, "dev-1");
    // device_with gives the same keys for the same seed, so a newly built record serves as the
    // expected value.
    EXPECT_TRUE(relay_paired->second.kM2W == store::keys(device_with("dev-1", 1))->kM2W);
    EXPECT_EQ(shared_->device_for_relay("lan_00000000000000aa"), std::nullopt)
        << "home only, even by its own id";
    EXPECT_EQ(shared_->device_for_relay("lan_00000000000000bb"), std::nullopt) << "known as r-9";
    const auto home_registered = shared_->device_for_relay("r-9");
    ASSERT_TRUE(home_registered);
    // Looked up by the relay's id, but answered with the id the store keeps the device under.
    EXPECT_EQ(home_registered->first, "lan_00000000000000bb");
    EXPECT_EQ(shared_->device_for_relay("dev-2"), std::nullopt) << "keys that don't decode";
    EXPECT_EQ(shared_->device_for_relay("nobody"), std::nullopt);
}

TEST_F(SharedFixture, TheRedirectedRelayAddressHoldsForItsConfigurationOnly) {
    const relay::Config config{.relay_url = "https://relay.example",
                               .token = "t",
                               .enabled = true,
                               .server_url = "http://127.0.0.1:8787"};
    EXPECT_EQ(shared_->relay_url_for(config), "https://relay.example");
    shared_->set_home(config, "https://eu.relay.example");
    EXPECT_EQ(shared_->relay_url_for(config), "https://eu.relay.example");
    // Only the token differs. The relay address is the same, so a redirect remembered by address
    // alone would wrongly apply here.
    auto other = config;
    other.token = "t2";
    EXPECT_EQ(shared_->relay_url_for(other), "https://relay.example")
        << "another token, the configured address";
    shared_->set_home(config, std::nullopt);
    EXPECT_EQ(shared_->relay_url_for(config), "https://relay.example");
}

TEST_F(SharedFixture, TheReplayCacheStartsAtTheRecordsCreation) {
    // The test clock hasn't moved since the fixture made the record, so now is also the cache's
    // start. A request stamped exactly then is accepted, and one stamped a millisecond before is
    // stale.
    const std::uint64_t now = relay::unix_ms(clock_->wall());
    const varnel_relay_proto::RequestHeader fresh{
        .id = "r1", .ts = now, .method = "GET", .path = "/health", .headers = {}};
    EXPECT_TRUE(shared_->check_replay("dev-1", fresh));
    EXPECT_EQ(shared_->check_replay("dev-1", fresh).error(),
              varnel_desktop::relay::ReplayRefusal::replayed_request);
    auto before = fresh;
    // A new id, so the refusal can come only from the time.
    before.id = "r2";
    before.ts = now - 1;
    EXPECT_EQ(shared_->check_replay("dev-1", before).error(),
              varnel_desktop::relay::ReplayRefusal::stale_request);
}

// Callers on several threads at once, taking the home, state and store locks in every combination the
// record has: none waits forever, every change is published exactly once, and one thread's changes reach
// the channel in the order it made them.
TEST_F(SharedFixture, CallersOnManyThreadsPublishEachChangeOnceAndInOrder) {
    constexpr int rounds = 200;
    add(device_with("lan_00000000000000aa", 1, true));
    std::vector<std::jthread> threads;
    // The one thread that sets the status. It numbers its changes, so their order can be read back
    // from the published states.
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            shared_->update(
                [i](relay::RelayState& s) { s.status = {relay::Status::Error{std::to_string(i)}}; });
        }
    });
    // Publishes twice a round. lose_pairing would stay silent during an open home pairing, but no
    // thread here opens one.
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            shared_->set_pairing({P::Opening{}});
            shared_->lose_pairing("The relay is turned off.");
        }
    });
    // This thread and the next add no publications. They are here to take the locks in other
    // combinations while the first two publish.
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            EXPECT_FALSE(shared_->home_codes_match(true, "http://127.0.0.1:8787"));
            static_cast<void>(shared_->relay_handover("lan_00000000000000aa", std::nullopt));
            static_cast<void>(shared_->in_flight());
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            static_cast<void>(shared_->device_for_relay("dev-1"));
            shared_->cancel_home_pairing();
        }
    });
    // Destroying a jthread joins it, so all four are done before the states are read.
    threads.clear();

    const auto all = published();
    // 200 from the status thread and 400 from the pairing thread. A lost or doubled publication
    // changes the total.
    EXPECT_EQ(all.size(), 3u * rounds);
    int previous = -1;
    for (const auto& state : all) {
        // States published before the first numbered change have another status and are passed
        // over.
        if (const auto* error = std::get_if<relay::Status::Error>(&state.status.value)) {
            const int now = std::stoi(error->message);
            // Equal is allowed, because the pairing thread's states repeat whatever number was
            // current when they were published.
            EXPECT_GE(now, previous);
            previous = now;
        }
    }
    // The last number seen is 199, so the final status change wasn't overtaken by an older copy.
    EXPECT_EQ(previous, rounds - 1);
}

} // namespace
