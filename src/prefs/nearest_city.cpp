/*
 * Names a position from libgweather's location database: finds the nearest city, then climbs its
 * parents for the region. Blank parts become none, and a result without a single part counts as no
 * answer.
 */
#include "prefs/nearest_city.hpp"

#include <libgweather/gweather.h>
#include <memory>

namespace varnel_desktop::prefs::location {

namespace {

struct Unref {
    void operator()(GWeatherLocation* location) const { g_object_unref(location); }
    void operator()(char* text) const { g_free(text); }
};
using Owned = std::unique_ptr<GWeatherLocation, Unref>;
using Text = std::unique_ptr<char, Unref>;

std::optional<std::string> text_of(const char* text) {
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    return std::string(text);
}

// The first-level region above the city, if the database has one.
std::optional<std::string> region_of(GWeatherLocation* city) {
    Owned at(gweather_location_get_parent(city));
    while (at) {
        const GWeatherLocationLevel level = gweather_location_get_level(at.get());
        if (level == GWEATHER_LOCATION_ADM1) {
            return text_of(gweather_location_get_name(at.get()));
        }
        // A first-level region sits below these levels, so reaching one of them means the city has
        // none.
        if (level == GWEATHER_LOCATION_COUNTRY || level == GWEATHER_LOCATION_REGION ||
            level == GWEATHER_LOCATION_WORLD) {
            return std::nullopt;
        }
        // Each parent comes with a reference of its own, and it is fetched before reset drops the
        // child it is read from.
        at.reset(gweather_location_get_parent(at.get()));
    }
    return std::nullopt;
}

} // namespace

std::optional<PlaceParts> nearest_city(double latitude, double longitude) {
    const Owned world(gweather_location_get_world());
    if (!world) {
        return std::nullopt;
    }
    const Owned city(gweather_location_find_nearest_city(world.get(), latitude, longitude));
    if (!city) {
        return std::nullopt;
    }
    // These two are allocated copies that must be freed, while gweather_location_get_name, used
    // when there is no city name, gives text that the location owns.
    const Text city_name(gweather_location_get_city_name(city.get()));
    const Text country(gweather_location_get_country_name(city.get()));
    PlaceParts parts{.locality =
                         text_of(city_name ? city_name.get() : gweather_location_get_name(city.get())),
                     .area = region_of(city.get()),
                     .country = text_of(country.get())};
    if (!parts.locality && !parts.area && !parts.country) {
        return std::nullopt;
    }
    return parts;
}

void NearestCity::name(const Position& position, std::function<void(std::optional<PlaceParts>)> done) {
    std::optional<PlaceParts> parts;
    {
        const std::lock_guard lock(mutex_);
        parts = nearest_city(position.latitude, position.longitude);
    }
    // Runs on the caller's thread, before name returns, but after the lock is released, so the
    // callback may ask for another name without a deadlock.
    done(std::move(parts));
}

} // namespace varnel_desktop::prefs::location
