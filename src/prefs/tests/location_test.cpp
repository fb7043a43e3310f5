// Location sharing against a fake position source and place namer: the statuses and their texts, the place
// names, permission asked before any position, a refusal, at most one request at a time, and the five-minute
// staleness on an injected clock.

#include "prefs/location.hpp"

#include <gtest/gtest.h>

namespace location = varnel_desktop::prefs::location;
using location::Permission;
using namespace std::chrono_literals;

namespace {

// Drives a `Sharing` by hand: the fakes only count or hold what they are asked for, and each test
// supplies the position, the name and the permission answer itself. The path is switch on,
// permission, request, position, name, with `status` and `current` checked along it. `current` is
// more than a read: it looks at the permission and can start a new request, so the order of calls
// in a test, and the `now_` they see, change the counts.
class FakePositions final : public location::Positions {
public:
    Permission answer = Permission::allowed;
    int permission_asks = 0;
    int requests = 0;

    Permission permission() override { return answer; }
    void ask_permission(location::Sharing&) override { ++permission_asks; }
    void request(location::Sharing&) override { ++requests; }
};

// Answers only when the test says so, with the parts it was given.
class FakeNamer final : public location::Namer {
public:
    std::function<void(std::optional<location::PlaceParts>)> pending;

    void name(const location::Position&,
              std::function<void(std::optional<location::PlaceParts>)> done) override {
        pending = std::move(done);
    }
    void answer(std::optional<location::PlaceParts> parts) {
        // Calling an empty `std::function` throws, so a name must have been asked for. The
        // callback is taken out before the call, which keeps a new question asked from inside
        // `done`, and a moved-from function is unspecified until it is set to `nullptr`.
        auto done = std::move(pending);
        pending = nullptr;
        done(std::move(parts));
    }
};

const auto taken = location::Clock::time_point(std::chrono::milliseconds(1'765'000'000'123));

class Sharing : public testing::Test {
protected:
    // A position arrives and the namer names it.
    void locate(std::optional<std::string> locality, std::optional<std::string> area = std::nullopt) {
        sharing_.position({52.5, 13.4, taken});
        ASSERT_TRUE(namer_.pending);
        namer_.answer(location::PlaceParts{std::move(locality), std::move(area), std::nullopt});
    }

    // One second after `taken`, so a place dated by the clock would read 05:46:41.123Z and not the
    // expected 05:46:40.123Z.
    location::Clock::time_point now_ = taken + 1s;
    FakePositions positions_;
    FakeNamer namer_;
    // Declared last because it is built from pointers to the two fakes and a lambda that reads
    // `now_`; it is also destroyed first, while they still exist.
    location::Sharing sharing_{&positions_, &namer_, [this] { return now_; }};
};

// The region is the area, or the country where the area is missing or blank. Parts are trimmed
// first, a region equal to the locality isn't said twice, and a region without a locality stands
// alone: "Bavaria" in "Germany" gives "Bavaria", not "Bavaria, Germany".
TEST(PlaceName, IsTheLocalityWithItsRegion) {
    struct Case {
        std::optional<std::string> locality, area, country;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"Springfield", "Illinois", "United States", "Springfield, Illinois"},
        {"Singapore", "Singapore", "Singapore", "Singapore"},
        {std::nullopt, std::nullopt, "Iceland", "Iceland"},
        {"Reykjavík", std::nullopt, "Iceland", "Reykjavík, Iceland"},
        {"  Lyon ", " ", " France\t", "Lyon, France"},
        {"Lyon", std::nullopt, std::nullopt, "Lyon"},
        {std::nullopt, "Bavaria", "Germany", "Bavaria"},
        {" ", "", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(location::place_name({c.locality, c.area, c.country}), c.name) << c.name.value_or("(none)");
    }
}

TEST(StatusText, SaysWhatTheAgentSeesOrWhy) {
    const std::pair<location::Status, const char*> cases[] = {
        {location::Off{},
         "Tells your agent the town this computer is in, with each message you type here, so it can "
         "answer things like \"coffee nearby\". Never your coordinates."},
        {location::Asking{}, "Finding where this computer is…"},
        {location::Located{"Springfield, Illinois"}, "Your agent sees: Springfield, Illinois"},
        {location::Denied{}, "Location access is off for Varnel. Turn it on in your desktop's settings under "
                             "Privacy → Location Services."},
        {location::Failed{std::string(location::not_named)}, "Couldn't name the place this computer is in."},
    };
    for (const auto& [status, text] : cases) {
        EXPECT_EQ(location::description(status), text);
    }
}

TEST_F(Sharing, TurnedOnItAsksForAPlaceAndSendsItWithItsTime) {
    EXPECT_EQ(sharing_.status(), location::Status(location::Off{}));
    sharing_.set_enabled(true);
    EXPECT_EQ(sharing_.status(), location::Status(location::Asking{}));
    EXPECT_EQ(positions_.requests, 1);
    locate("Springfield", "Illinois");
    EXPECT_EQ(sharing_.status(), location::Status(location::Located{"Springfield, Illinois"}));
    const location::Location expected{"Springfield, Illinois", "2025-12-06T05:46:40.123Z"};
    EXPECT_EQ(sharing_.current(true), expected);
    EXPECT_EQ(sharing_.current(false), std::nullopt) << "not while the preference is off";
}

TEST_F(Sharing, APlaceIsFoundAfreshAfterFiveMinutesAndSentOnceMoreMeanwhile) {
    sharing_.set_enabled(true);
    locate("Springfield", "Illinois");
    // The age counts from the clock when the name arrived, not from `taken`: at the 300 s step
    // `taken` is 301 s back and still no request goes out.
    const auto found = now_;
    struct Step {
        std::chrono::seconds after;
        int requests;
    };
    // Exactly five minutes still counts as fresh, so 300 s keeps one request and 301 s makes the
    // second. At 360 s that request is unanswered, which holds the count at 2.
    const Step steps[] = {{0s, 1}, {240s, 1}, {300s, 1}, {301s, 2}, {360s, 2}};
    for (const auto& step : steps) {
        now_ = found + step.after;
        const auto here = sharing_.current(true);
        ASSERT_TRUE(here) << step.after.count();
        EXPECT_EQ(here->place, "Springfield, Illinois") << "a stale place still goes this once";
        EXPECT_EQ(positions_.requests, step.requests) << "one request at a time, at " << step.after.count();
    }
    // `now_` is still `found` + 360 s. The new place starts its age there, though its position
    // carries the same old `taken`, so the next `current` asks for nothing.
    locate("Shelbyville", "Illinois");
    EXPECT_EQ(sharing_.current(true)->place, "Shelbyville, Illinois");
    EXPECT_EQ(positions_.requests, 2) << "fresh again";
}

TEST_F(Sharing, AFailureKeepsTheLastPlaceAndShowsItsTextOnlyWithoutOne) {
    sharing_.set_enabled(true);
    sharing_.position_failed();
    EXPECT_EQ(sharing_.status(), location::Status(location::Failed{std::string(location::not_found)}));
    // This call causes the second request counted below: with no place remembered and no request
    // in flight, `current` returns nothing and asks again at once.
    EXPECT_EQ(sharing_.current(true), std::nullopt);
    EXPECT_EQ(positions_.requests, 2) << "nothing remembered: asked again";
    sharing_.position({0, 0, taken});
    namer_.answer(std::nullopt);
    EXPECT_EQ(sharing_.status(), location::Status(location::Failed{std::string(location::not_named)}));

    sharing_.refresh();
    locate("Springfield", "Illinois");
    sharing_.refresh();
    sharing_.position({0, 0, taken});
    // A blank locality makes no name, so this is a failure just like `std::nullopt` above, but now
    // there is a place to fall back on.
    namer_.answer(location::PlaceParts{" ", std::nullopt, std::nullopt});
    EXPECT_EQ(sharing_.status(), location::Status(location::Located{"Springfield, Illinois"}));
    sharing_.refresh();
    sharing_.position_failed();
    EXPECT_EQ(sharing_.status(), location::Status(location::Located{"Springfield, Illinois"}));
}

TEST_F(Sharing, ALongPlaceNameIsCutToSixtyFourCharacters) {
    struct Case {
        std::string name;
        std::string kept;
    };
    // Characters are counted, not bytes: "é" takes two bytes in UTF-8, so 64 of them keep 128
    // bytes, where a cut at 64 bytes would leave 32 characters. The last case is cut after 63 b's
    // and one blank, and the blank is trimmed afterwards.
    const Case cases[] = {
        {std::string(70, 'a'), std::string(64, 'a')},
        {[] {
             std::string s;
             for (int i = 0; i < 70; ++i) {
                 s += "é";
             }
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 64; ++i) {
                 s += "é";
             }
             return s;
         }()},
        {std::string(63, 'b') + "  cut here", std::string(63, 'b')},
    };
    for (const auto& c : cases) {
        sharing_.set_enabled(false);
        sharing_.set_enabled(true);
        locate(c.name);
        EXPECT_EQ(sharing_.status(), location::Status(location::Located{c.kept}));
    }
}

TEST_F(Sharing, TurningItOffForgetsThePlace) {
    sharing_.set_enabled(true);
    locate("Springfield", "Illinois");
    sharing_.set_enabled(false);
    EXPECT_EQ(sharing_.status(), location::Status(location::Off{}));
    EXPECT_EQ(sharing_.current(true), std::nullopt);
    sharing_.set_enabled(true);
    EXPECT_EQ(sharing_.status(), location::Status(location::Asking{})) << "until a new place is found";
    EXPECT_EQ(sharing_.current(true), std::nullopt);

    sharing_.set_enabled(false);
    sharing_.set_enabled(true);
    sharing_.set_enabled(false);
    // `answer` would throw if no name had been asked for, so the position does reach the namer
    // here; the name is what gets dropped.
    sharing_.position({0, 0, taken});
    namer_.answer(location::PlaceParts{"Late", std::nullopt, std::nullopt});
    EXPECT_EQ(sharing_.status(), location::Status(location::Off{}))
        << "an answer after turning off is dropped";
}

TEST_F(Sharing, PermissionIsAskedFirstAndARefusalShowsAndForgets) {
    positions_.answer = Permission::undecided;
    sharing_.set_enabled(true);
    EXPECT_EQ(positions_.permission_asks, 1);
    EXPECT_EQ(positions_.requests, 0) << "no position before the answer";
    sharing_.current(true);
    EXPECT_EQ(positions_.permission_asks, 1) << "still waiting for that answer";

    // Both lines are needed to play a real answer: later checks read the field, while the call
    // tells the waiting sharing.
    positions_.answer = Permission::allowed;
    sharing_.permission_changed(Permission::allowed);
    EXPECT_EQ(positions_.requests, 1);
    locate("Springfield", "Illinois");

    positions_.answer = Permission::refused;
    // No `permission_changed` announced this refusal. `current` notices it by reading the
    // permission itself, and drops the place found just before.
    EXPECT_EQ(sharing_.current(true), std::nullopt);
    EXPECT_EQ(sharing_.status(), location::Status(location::Denied{}));
    sharing_.position({0, 0, taken});
    namer_.answer(location::PlaceParts{"Ignored", std::nullopt, std::nullopt});
    EXPECT_EQ(sharing_.status(), location::Status(location::Denied{}));

    positions_.answer = Permission::allowed;
    sharing_.permission_changed(Permission::allowed);
    EXPECT_EQ(sharing_.status(), location::Status(location::Asking{})) << "the old place was forgotten";
    EXPECT_EQ(positions_.requests, 2);
}

TEST(SharingWithoutProviders, ReadsAsUnavailableWithThePartsTexts) {
    // Without a position source, switching on fails at once, with no wait in `Asking`. With
    // positions but no namer, the failure is there as soon as a position arrives.
    location::Sharing no_positions(nullptr, nullptr);
    no_positions.set_enabled(true);
    EXPECT_EQ(no_positions.status(), location::Status(location::Failed{std::string(location::not_found)}));
    EXPECT_EQ(no_positions.current(true), std::nullopt);

    FakePositions positions;
    location::Sharing no_namer(&positions, nullptr);
    no_namer.set_enabled(true);
    no_namer.position({52.5, 13.4, taken});
    EXPECT_EQ(no_namer.status(), location::Status(location::Failed{std::string(location::not_named)}));
    EXPECT_EQ(location::description(no_namer.status()), "Couldn't name the place this computer is in.");
}

} // namespace
