#pragma once
// Names a position by the nearest city of libgweather's location database, which ships with the system and
// is read offline: the city, the first-level region it lies in (a state, a province) and its country. Linux
// has no reverse geocoder; a city is what the agent is told anyway, never the coordinates.
//
// Usage:
//     location::NearestCity namer;
//     location::Sharing sharing(&positions, &namer);

#include "prefs/location.hpp"

#include <mutex>

namespace varnel_desktop::prefs::location {

class NearestCity final : public Namer {
public:
    // Answers at once, on the caller's thread; none when the database has no city.
    void name(const Position& position, std::function<void(std::optional<PlaceParts>)> done) override;

private:
    // The database is one shared tree: one look-up at a time.
    std::mutex mutex_;
};

// The parts of the city nearest to a latitude and longitude (degrees), none when there is none.
std::optional<PlaceParts> nearest_city(double latitude, double longitude);

} // namespace varnel_desktop::prefs::location
