// The place of a position from the system's offline location database.

#include "prefs/nearest_city.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::prefs::location {
namespace {

// Looks up real coordinates in the installed database, so the expected names depend on its
// content. The first test calls the lookup directly, the second goes through the callback that
// `Sharing` uses.
TEST(NearestCity, NamesTheCityItsRegionAndItsCountry) {
    struct Case {
        double latitude;
        double longitude;
        std::string place; // as location::place_name makes it
        std::string country;
    };
    const Case cases[] = {
        {41.8781, -87.6298, "Chicago, Illinois", "United States"},
        {48.8566, 2.3522, "Paris, France", "France"}, // the database has no regions of France
        {-33.8688, 151.2093, "Sydney, New South Wales", "Australia"},
    };
    for (const Case& c : cases) {
        const auto parts = nearest_city(c.latitude, c.longitude);
        ASSERT_TRUE(parts) << c.place;
        EXPECT_EQ(place_name(*parts), c.place);
        // Checked apart because a region hides it: "Chicago, Illinois" says nothing of the
        // country.
        EXPECT_EQ(parts->country, c.country) << c.place;
    }
}

TEST(NearestCity, AnswersTheSharingWithThePlace) {
    NearestCity namer;
    std::optional<PlaceParts> named;
    bool answered = false;
    namer.name({.latitude = 51.5074, .longitude = -0.1278, .taken = {}},
               [&](std::optional<PlaceParts> parts) {
                   answered = true;
                   named = std::move(parts);
               });
    // `name` has to call back before it returns, as nothing here waits. `answered` tells no answer
    // from an answer of nothing.
    ASSERT_TRUE(answered);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->locality, "London");
}

} // namespace
} // namespace varnel_desktop::prefs::location
