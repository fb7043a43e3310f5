// Positions from GeoClue, against a fake GeoClue on a private bus: the client asked for city accuracy under
// our desktop id, started and stopped again; its first location named; a refused start read as denied; no
// answer, or no GeoClue at all, read as not found.

#include "common/time.hpp"
#include "prefs/geoclue.hpp"
#include "tests/support/fake_geoclue.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace location = varnel_desktop::prefs::location;
using varnel_test::FakeGeoClue;
using namespace std::chrono_literals;

namespace {

const auto taken = location::Clock::time_point(std::chrono::microseconds(1'765'000'000'123'456));

class FixedNamer final : public location::Namer {
public:
    std::optional<location::Position> asked;

    void name(const location::Position& position,
              std::function<void(std::optional<location::PlaceParts>)> done) override {
        asked = position;
        done(location::PlaceParts{"Berlin", "Berlin", "Germany"});
    }
};

// The status once the request has answered, which it does from a thread of its own.
location::Status settled(const location::Sharing& sharing) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::holds_alternative<location::Asking>(sharing.status()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    return sharing.status();
}

TEST(GeoClue, TheFirstLocationOfACityAccuracyClientIsNamed) {
    FakeGeoClue geoclue(FakeGeoClue::Mode::answer, {52.52, 13.405, taken});
    location::GeoCluePositions positions({.bus_address = geoclue.address(), .wait = 120s});
    FixedNamer namer;
    location::Sharing sharing(&positions, &namer);
    sharing.set_enabled(true);
    EXPECT_EQ(settled(sharing), location::Status(location::Located{"Berlin"}));
    ASSERT_TRUE(namer.asked);
    EXPECT_DOUBLE_EQ(namer.asked->latitude, 52.52);
    EXPECT_DOUBLE_EQ(namer.asked->longitude, 13.405);
    const auto here = sharing.current(true);
    ASSERT_TRUE(here);
    EXPECT_EQ(here->at, "2025-12-06T05:46:40.123Z") << "the time GeoClue took it, to the millisecond";
    const std::vector<std::string> asked = {"GetClient", "Set DesktopId='app.varnel.Varnel'",
                                            "Set RequestedAccuracyLevel=4", "Start", "Stop"};
    EXPECT_EQ(geoclue.calls(), asked);
}

TEST(GeoClue, WhatAnUnansweredRequestComesTo) {
    struct Case {
        const char* what;
        std::optional<FakeGeoClue::Mode> mode; // none: no GeoClue on the bus
        location::Status status;
    };
    const Case cases[] = {
        {"a refused start", FakeGeoClue::Mode::refuse, location::Denied{}},
        {"no location in time", FakeGeoClue::Mode::silent,
         location::Failed{std::string(location::not_found)}},
        {"no GeoClue", std::nullopt, location::Failed{std::string(location::not_found)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<FakeGeoClue> geoclue;
        std::string address = "unix:path=/nonexistent/geoclue-bus";
        if (c.mode) {
            geoclue.emplace(*c.mode, FakeGeoClue::Fix{0, 0, taken});
            address = geoclue->address();
        }
        location::GeoCluePositions positions({address, "varnel", 300ms});
        FixedNamer namer;
        location::Sharing sharing(&positions, &namer);
        sharing.set_enabled(true);
        EXPECT_EQ(settled(sharing), c.status);
        EXPECT_FALSE(namer.asked);
    }
}

} // namespace
