// The replay cache's refusals and its bound, and a stop signal ending a blocked read from another thread.

#include "relay/replay_cache.hpp"
#include "relay/stop_signal.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

namespace relay = varnel_desktop::relay;
using relay::ReplayRefusal;

// Feeds the replay cache hand-made times and gives the stop signal local socket pairs, so no test
// waits on a clock or a network. Each cache test puts its checks through one cache in a fixed
// order, since an accepted id stays there and decides what later checks get. The stop signal tests
// attach one end of a pair before or after the stop, then read that end to see whether it was shut
// down. The descriptors stay the test's own to close.
constexpr std::uint64_t start = 1'700'000'000'000;

varnel_relay_proto::RequestHeader stamped(std::string id, std::uint64_t ts) {
    return {.id = std::move(id), .ts = ts, .method = "GET", .path = "/health", .headers = {}};
}

TEST(ReplayCache, RefusesStaleAndRepeatedRequests) {
    relay::ReplayCache cache(start);
    // Far enough past start that now - 120'001 is still after it, so that row is refused for its
    // age alone.
    const std::uint64_t now = start + 1'000'000;
    struct Case {
        std::string what;
        std::string device;
        std::string id;
        std::uint64_t ts;
        std::uint64_t now;
        std::optional<ReplayRefusal> refusal;
    };
    // The rows share the cache, so their order matters. "a" is accepted at now with a timestamp
    // two minutes older, yet is still refused at now + 540'000: the ten minutes run from the
    // check, not from the timestamp. The refused repeat at now + 1 doesn't renew it either, as it
    // is free again at now + 600'000.
    const Case cases[] = {
        {"two minutes early", "dev-1", "a", now - 120'000, now, std::nullopt},
        {"two minutes late", "dev-1", "b", now + 120'000, now, std::nullopt},
        {"a millisecond more", "dev-1", "c", now - 120'001, now, ReplayRefusal::stale_request},
        {"and late", "dev-1", "d", now + 120'001, now, ReplayRefusal::stale_request},
        {"before the agent started", "dev-1", "e", start - 1'000, start, ReplayRefusal::stale_request},
        {"the same id again", "dev-1", "a", now, now + 1, ReplayRefusal::replayed_request},
        {"a refused stale id was not kept", "dev-1", "c", now, now, std::nullopt},
        {"the same id from another device", "dev-2", "a", now, now, std::nullopt},
        {"nine minutes later", "dev-1", "a", now + 540'000, now + 540'000, ReplayRefusal::replayed_request},
        {"ten minutes later it is forgotten", "dev-1", "a", now + 600'000, now + 600'000, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto checked = cache.check(c.device, stamped(c.id, c.ts), c.now);
        if (c.refusal) {
            // Ends the test if the check passed, because error() may be read only from a refusal.
            ASSERT_FALSE(checked) << c.what;
            EXPECT_EQ(checked.error(), *c.refusal) << c.what;
        } else {
            EXPECT_TRUE(checked) << c.what;
        }
    }
    EXPECT_EQ(relay::error_code(ReplayRefusal::stale_request), "stale_request");
    EXPECT_EQ(relay::error_code(ReplayRefusal::replayed_request), "replayed_request");
}

TEST(ReplayCache, ForgetsEachIdTenMinutesAfterItWasAcceptedWhateverTheOrderOfArrival) {
    relay::ReplayCache cache(start);
    const std::uint64_t now = start + 1'000'000;
    // Callers read the clock before they take the lock, so a later check may bring an earlier time.
    ASSERT_TRUE(cache.check("dev-1", stamped("late", now + 5), now + 5));
    // Arrives second but runs out first, at now + 600'000 against now + 600'005. Pruning that
    // stopped at the oldest arrival would keep it too long.
    ASSERT_TRUE(cache.check("dev-1", stamped("early", now), now));
    ASSERT_TRUE(cache.check("dev-2", stamped("early", now + 2), now + 2));

    struct Case {
        std::string what;
        std::string device;
        std::string id;
        std::uint64_t now;
        std::optional<ReplayRefusal> refusal;
    };
    const Case cases[] = {
        {"a millisecond before its ten minutes", "dev-1", "early", now + 599'999,
         ReplayRefusal::replayed_request},
        {"the earlier time is forgotten first", "dev-1", "early", now + 600'000, std::nullopt},
        {"though it came in last", "dev-1", "late", now + 600'000, ReplayRefusal::replayed_request},
        {"another device's id is its own", "dev-2", "early", now + 600'001, ReplayRefusal::replayed_request},
        {"and is forgotten at its own time", "dev-2", "early", now + 600'002, std::nullopt},
        {"the later one at its time", "dev-1", "late", now + 600'005, std::nullopt},
        {"an id accepted again is remembered again", "dev-1", "early", now + 600'006,
         ReplayRefusal::replayed_request},
    };
    for (const auto& c : cases) {
        // The timestamp equals the check's time, so no row can be refused as stale.
        const auto checked = cache.check(c.device, stamped(c.id, c.now), c.now);
        if (c.refusal) {
            ASSERT_FALSE(checked) << c.what;
            EXPECT_EQ(checked.error(), *c.refusal) << c.what;
        } else {
            EXPECT_TRUE(checked) << c.what;
        }
    }
}

TEST(ReplayCache, KeepsAtMostItsLimitPerDevice) {
    relay::ReplayCache cache(start);
    // The time stands still while the cache fills, so no id runs out before the limit is reached.
    std::uint64_t now = start;
    for (std::size_t i = 0; i < relay::per_device_limit; ++i) {
        ASSERT_TRUE(cache.check("dev-1", stamped(std::to_string(i), now), now)) << i;
    }
    const auto over = cache.check("dev-1", stamped("one more", now), now);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), ReplayRefusal::rate_limited);
    EXPECT_EQ(relay::error_code(over.error()), "rate_limited");
    // A repeat is reported as a repeat even when the device is at its limit.
    EXPECT_EQ(cache.check("dev-1", stamped("7", now), now).error(), ReplayRefusal::replayed_request);
    EXPECT_TRUE(cache.check("dev-2", stamped("one more", now), now)) << "other devices are not held up";

    now += 600'000;
    // This id was refused above and left nothing behind, so it counts as new once there is room.
    EXPECT_TRUE(cache.check("dev-1", stamped("one more", now), now)) << "the old ids are pruned";
    // A very long id is accepted like a short one.
    EXPECT_TRUE(cache.check("dev-1", stamped(std::string(100'000, 'x'), now), now));
}

TEST(StopSignal, EndsABlockedReadFromAnotherThread) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    relay::StopSignal signal;
    ASSERT_TRUE(signal.attach(ends[0]));

    // A value read() can't return, so a thread that never stored its result would show.
    ssize_t read = -2;
    std::thread reader([&] {
        char byte = 0;
        read = ::read(ends[0], &byte, 1);
    });
    // The reader may not have reached its read yet. The result is 0 either way, as a read begun
    // after the shutdown ends at once.
    signal.stop();
    // The join comes before the check, so the plain variable needs no lock, and before the close,
    // so the descriptor isn't closed under the read.
    reader.join();
    EXPECT_EQ(read, 0) << "the read ends as at the end of the stream";
    EXPECT_TRUE(signal.stopped());
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(StopSignal, StoppedBeforeAttachingTheStreamDoesNotStart) {
    relay::StopSignal signal;
    signal.stop();
    EXPECT_TRUE(signal.stopped());
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    EXPECT_FALSE(signal.attach(ends[0]));
    // Written first so that the read below has a byte waiting and can't block if the connection is
    // still open.
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(::read(ends[0], &byte, 1), 1)
        << "only the mark is set: the connection is the stream's to close";
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(StopSignal, AttachingAgainReplacesTheEarlierConnection) {
    int first[2];
    int second[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
    relay::StopSignal signal;
    ASSERT_TRUE(signal.attach(first[0]));
    ASSERT_TRUE(signal.attach(second[0]));
    signal.stop();
    char byte = 0;
    EXPECT_EQ(::read(second[0], &byte, 1), 0);
    // A byte from the other end gets through only if stop() left the first pair open.
    ASSERT_EQ(::write(first[1], "x", 1), 1);
    EXPECT_EQ(::read(first[0], &byte, 1), 1) << "the earlier connection is left alone";
    for (const int fd : {first[0], first[1], second[0], second[1]}) {
        ::close(fd);
    }
}

} // namespace
