// What a relay connection does for the paired devices as a whole: home-paired devices registered with the
// relay one at a time (their answers, refusals and the retries of busy ones under the test's clock), devices
// revoked there until the relay confirms it, removals, and the numbering of the Mac's requests.

#include "relay/tests/conn_fixture.hpp"

namespace {

using namespace varnel_relay_test;
using namespace std::chrono_literals;

// Adds three home-paired watches to the fixture's store, which already holds the one paired
// through the relay. None of the three has a relay id at first, so each is due for registration
// once the relay says hello.
class ConnDevices : public ConnFixture {
protected:
    // For i = 1 this stores `lan_0000000000000001` with seed 10, the watch the tests meet as
    // "Watch 10"; i = 2 gives "Watch 20".
    ConnDevices() {
        for (int i = 1; i <= 3; ++i) {
            add(device_with(fmt::format("lan_{:016}", i), static_cast<std::uint8_t>(10 * i), true));
        }
    }
    static std::string home(int i) { return fmt::format("lan_{:016}", i); }

    // The device_add just sent: the rid and the device's name.
    std::pair<std::uint64_t, std::string> added() {
        // Taking empties the queue, so a call sees just the frames sent since the last take, and
        // exactly one is expected.
        const auto frames = take_headers();
        EXPECT_EQ(frames.size(), 1u);
        const auto* add = frames.empty() ? nullptr : std::get_if<Header::DeviceAdd>(&frames.back());
        EXPECT_NE(add, nullptr);
        // EXPECT_NE doesn't end the function, so this return keeps the null pointer from being
        // used below.
        if (add == nullptr) {
            return {0, ""};
        }
        EXPECT_TRUE(add->device_token.starts_with("vdt1_"));
        return {add->rid, add->device_name};
    }
    // Looks in a fresh copy of the store kept in `devices_`. The pointer is good until the next
    // call, which replaces that copy, and changes made through the copy never reach the store.
    const store::Device* find(std::string_view id) {
        devices_ = stored();
        const auto found = std::ranges::find(devices_, id, &store::Device::device_id);
        return found == devices_.end() ? nullptr : &*found;
    }
    bool logged(std::string_view line) const {
        const auto lines = logs();
        return std::ranges::find(lines, line) != lines.end();
    }

    std::vector<store::Device> devices_;
};

TEST_F(ConnDevices, HomePairedDevicesAreRegisteredOneAtATimeInStoreOrder) {
    conn_->register_home_devices();
    EXPECT_TRUE(take().empty()) << "nothing before the relay's hello";

    feed(Header::Hello{.account_id = "acct-1"});
    const auto [first, name] = added();
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(name, "Watch 10");
    EXPECT_TRUE(logged("relay: registering lan_0000000000000001, paired at home, on the relay"));
    conn_->register_home_devices();
    EXPECT_TRUE(take().empty()) << "one registration at a time";

    // The answer does two things: it stores the relay identity under the account named in the
    // hello, and it lets the next registration go out.
    feed(Header::DeviceAdded{.rid = first, .device_id = "relay-1"});
    ASSERT_TRUE(find(home(1))->relay);
    EXPECT_EQ(find(home(1))->relay->id, "relay-1");
    EXPECT_EQ(find(home(1))->relay->account, "acct-1");
    EXPECT_TRUE(logged("relay: lan_0000000000000001 is relay-1 on the relay"));
    EXPECT_EQ(added().second, "Watch 20") << "then the next, passing the watch paired through the relay";
}

// Runs each relay id through a full registration of the first home-paired watch. An id is kept
// only when it is well formed and free; a refused one is logged, and the queue moves on in both
// cases.
TEST_F(ConnDevices, TheRelaysIdsForARegistrationAreCheckedBeforeTheyAreKept) {
    struct Case {
        std::string name;
        std::string relay_id;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"64 characters of the allowed set", std::string(63, 'a') + "_", true},
        {"65 characters", std::string(65, 'a'), false},
        {"empty", "", false},
        {"with a dot", "relay.1", false},
        {"with a space", "relay 1", false},
        {"a stored device's own id", std::string(device_id), false},
        {"another device's relay id", "taken-1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second watch gets an id under `acct-0` to collide with, and the first loses what the
        // accepted case gave it; otherwise it would not be asked for again.
        shared_->with_store([](store::Store& s) {
            s.find(home(2))->relay = store::RelayDevice{.id = "taken-1", .account = "acct-0", .token = {}};
            s.find(home(1))->relay.reset();
        });
        connect();
        feed(Header::Hello{.account_id = "acct-1"});
        const auto rid = added().first;
        feed(Header::DeviceAdded{.rid = rid, .device_id = c.relay_id});
        EXPECT_EQ(find(home(1))->relay.has_value(), c.kept);
        EXPECT_EQ(logged("relay: ignored a registration for lan_0000000000000001 that doesn't look like one"),
                  !c.kept);
        EXPECT_EQ(added().second, "Watch 20")
            << "the next device, registered under another account, is tried";
        // A refusal logged for this case would otherwise satisfy or spoil the check in the next
        // one.
        logs_.clear();
    }
}

// Removes a device while its registration is still unanswered. The relay learns of the device only
// by its late answer, so the revocation can't go out before that.
TEST_F(ConnDevices, ARegistrationNoLongerWantedIsRevokedAtOnce) {
    feed(Header::Hello{.account_id = "acct-1"});
    const auto rid = added().first;
    command(Command::Remove{.device_id = home(1)});
    EXPECT_TRUE(take().empty()) << "the relay never knew it";
    EXPECT_EQ(find(home(1)), nullptr);

    feed(Header::DeviceAdded{.rid = rid, .device_id = "relay-late"});
    // Request 1 was the registration, so the revocation is 2 and goes out ahead of the next
    // device's registration. The id stays queued because no Ok has come for it.
    auto frames = take_headers();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], Header::Kind(Header::DeviceRevoke{.rid = 2, .device_id = "relay-late"}));
    EXPECT_TRUE(std::holds_alternative<Header::DeviceAdd>(frames[1]));
    EXPECT_EQ(revocations(), std::vector<std::string>{"relay-late"});
}

TEST_F(ConnDevices, BusyRegistrationsAreRetriedAfterGrowingWaitsSixTimesAtMost) {
    // Refuses every registration sent, as the relay does while a pairing is under way; how many there were.
    const auto refuse_all = [this](std::string_view error) {
        std::size_t refused = 0;
        // A refusal makes the connection send the next registration, so frames are taken until
        // none follow.
        for (auto frames = take_headers(); !frames.empty(); frames = take_headers()) {
            for (const auto& frame : frames) {
                const auto* add = std::get_if<Header::DeviceAdd>(&frame);
                EXPECT_NE(add, nullptr);
                if (add != nullptr) {
                    ++refused;
                    feed(Header::Error{.rid = add->rid, .error = std::string(error)});
                }
            }
        }
        return refused;
    };
    feed(Header::Hello{.account_id = "acct-1"});
    EXPECT_EQ(refuse_all("pairing_busy"), 3u);
    EXPECT_TRUE(logged("relay: couldn't register lan_0000000000000001 on the relay: \"pairing_busy\""));
    ASSERT_TRUE(conn_->retry_at());
    // The clock hasn't moved since the hello, so the wait is exactly 5 s.
    EXPECT_EQ(*conn_->retry_at(), clock_->now() + 5s) << "three refusals, one retry";

    std::vector<std::chrono::seconds> waits{5s};
    while (conn_->retry_at()) {
        // Ends the test if a seventh wait is ever planned, instead of looping on.
        ASSERT_LE(waits.size(), 6u);
        // Moves the clock exactly to the retry time, which must already count as due.
        clock_->advance(
            std::chrono::duration_cast<std::chrono::milliseconds>(*conn_->retry_at() - clock_->now()));
        conn_->retry_busy_registrations();
        EXPECT_EQ(refuse_all("pairing_busy"), 3u) << "all three are tried again";
        if (conn_->retry_at()) {
            waits.push_back(
                std::chrono::duration_cast<std::chrono::seconds>(*conn_->retry_at() - clock_->now()));
        }
    }
    // The wait doubles up to a cap of 60 s, which replaces the 80 s that would follow 40 s. After
    // the sixth retry is refused, retry_at() is empty and the loop ends.
    EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{5s, 10s, 20s, 40s, 60s, 60s}));

    // Now only a finished pairing tries again; another refusal is not retried on this connection.
    feed(Header::PairCompleted{.rid = 77, .device_id = "dev-x", .device_token = "t"});
    EXPECT_EQ(refuse_all("not_allowed"), 3u);
    EXPECT_FALSE(conn_->retry_at());
    conn_->retry_busy_registrations();
    EXPECT_TRUE(take().empty());
}

// A revocation has two records: the queue in the store, which only an Ok clears, and the
// connection's pending request, which any answer uses up. That is why a refused one has to wait
// for another connection.
TEST_F(ConnDevices, RevocationsStayUntilTheRelayConfirmsThem) {
    shared_->with_store([](store::Store& s) {
        s.queue_revoke("gone-1");
        s.queue_revoke("gone-2");
    });
    connect();
    conn_->send_pending_revokes();
    EXPECT_EQ(take_headers(),
              (std::vector<Header::Kind>{Header::DeviceRevoke{.rid = 1, .device_id = "gone-1"},
                                         Header::DeviceRevoke{.rid = 2, .device_id = "gone-2"}}));
    feed(Header::Ok{.rid = 1});
    // The carriage return shows that the relay's text is escaped before it is logged.
    feed(Header::Error{.rid = 2, .error = "try\rlater"});
    EXPECT_EQ(revocations(), std::vector<std::string>{"gone-2"}) << "a refused revocation is kept";
    EXPECT_TRUE(logged("relay: couldn't revoke gone-2 on the relay: \"try\\rlater\""));
    feed(Header::Ok{.rid = 2});
    EXPECT_EQ(revocations(), std::vector<std::string>{"gone-2"}) << "its entry was used up";

    connect();
    conn_->send_pending_revokes();
    EXPECT_EQ(take_headers(),
              (std::vector<Header::Kind>{Header::DeviceRevoke{.rid = 1, .device_id = "gone-2"}}))
        << "sent again on the next connection, numbered afresh";
    feed(Header::Ok{.rid = 1});
    EXPECT_TRUE(revocations().empty());

    // Reads the file into a second store, since the first would look empty even if nothing had
    // been written.
    const auto reloaded = store::Store::load_from(dir_.path() / "relay.json");
    EXPECT_TRUE(reloaded.pending_revokes().empty()) << "saved";
}

// What is sent is the relay's id for the device, not always the id in the command: removing the
// second home-paired watch revokes `relay-2`. No hello is fed, so no registration mixes with the
// frames.
TEST_F(ConnDevices, ARemovedDeviceIsForgottenAndRevokedWhereTheRelayKnowsIt) {
    struct Case {
        std::string name;
        std::string device;
        std::optional<std::string> revoked;
    };
    shared_->with_store([](store::Store& s) {
        s.find(home(2))->relay = store::RelayDevice{.id = "relay-2", .account = "acct-1", .token = {}};
        s.save();
    });
    const std::vector<Case> cases = {
        {"a watch paired through the relay", std::string(device_id), std::string(device_id)},
        {"a home-paired watch registered with the relay", home(2), "relay-2"},
        {"a home-paired watch the relay never knew", home(1), std::nullopt},
        {"an id that isn't stored", "dev-ghost", "dev-ghost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts on a new connection, which makes its first request number 1.
        connect();
        const auto published_before = published().size();
        command(Command::Remove{.device_id = c.device});
        const auto frames = take_headers();
        if (c.revoked) {
            EXPECT_EQ(frames,
                      (std::vector<Header::Kind>{Header::DeviceRevoke{.rid = 1, .device_id = *c.revoked}}));
            // Searched, not compared as a whole: no revocation is confirmed here, so those of
            // earlier cases are still queued.
            const auto queued = revocations();
            EXPECT_NE(std::ranges::find(queued, *c.revoked), queued.end());
        } else {
            EXPECT_TRUE(frames.empty());
        }
        EXPECT_EQ(find(c.device), nullptr);
        // The state is published again even when no stored device had the id.
        ASSERT_GT(published().size(), published_before);
        EXPECT_EQ(last().devices.size(), stored().size());
    }
}

TEST_F(ConnDevices, ARemovedDeviceLosesTheHomePairingResultHeldForIt) {
    {
        // The inner scope gives the lock back before the commands below, which work on the same
        // pairing record.
        const std::lock_guard lock(shared_->home_pairing.pairing_lock);
        auto& open =
            shared_->home_pairing.current.emplace(home::open_pairing(relay::unix_ms(clock_->wall())));
        open.result_body = "{\"sealed\":\"…\"}";
        // This id decides which removal clears the held result: the first watch's leaves it, the
        // third's drops it.
        open.device_id = home(3);
        open.stage = home::Stage::paired;
    }
    command(Command::Remove{.device_id = home(1)});
    EXPECT_TRUE(shared_->home_pairing.current.has_value()) << "another device's result stays";
    command(Command::Remove{.device_id = home(3)});
    EXPECT_FALSE(shared_->home_pairing.current.has_value());
}

// Both the counter and the pending requests belong to the connection, so a number means nothing on
// the next one.
TEST_F(ConnDevices, RequestsAreNumberedFromOneOnEveryConnection) {
    EXPECT_EQ(conn_->request({tunnel::Pending::PairOpen{}}), 1u);
    EXPECT_EQ(conn_->request({tunnel::Pending::Revoke{.relay_id = "r"}}), 2u);
    EXPECT_EQ(conn_->pending().size(), 2u);
    connect();
    EXPECT_TRUE(conn_->pending().empty());
    EXPECT_EQ(conn_->request({tunnel::Pending::PairOpen{}}), 1u);
}

} // namespace
