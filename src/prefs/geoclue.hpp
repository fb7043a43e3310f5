#pragma once
// Positions from GeoClue, the desktop's location service on the system bus: one client per request, asked
// for city accuracy (about three kilometres), started, and stopped again after its first position. GeoClue
// asks the user (through the desktop's own agent) when it starts a client, so permission reads as allowed
// until a start is refused. Where no GeoClue answers, a request fails as "Couldn't find where this computer
// is.".
//
// Usage:
//     location::GeoCluePositions positions;                 // the system bus
//     location::NearestCity namer;                           // prefs/nearest_city.hpp
//     location::Sharing sharing(&positions, &namer);

#include "prefs/location.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace varnel_desktop::prefs::location {

struct GeoClueSettings {
    // The bus GeoClue is on; none means the system bus.
    std::optional<std::string> bus_address;
    // The desktop entry GeoClue names to the user when it asks: the app id's.
    std::string desktop_id = "app.varnel.Varnel";
    // How long a started client may take to find a position.
    std::chrono::milliseconds wait{std::chrono::seconds(30)};
};

class GeoCluePositions final : public Positions {
public:
    explicit GeoCluePositions(GeoClueSettings settings = {});
    // Ends a request under way and waits for it.
    ~GeoCluePositions() override;
    GeoCluePositions(const GeoCluePositions&) = delete;
    GeoCluePositions& operator=(const GeoCluePositions&) = delete;

    Permission permission() override;
    void ask_permission(Sharing& sharing) override;
    // Works on a thread of its own and answers `sharing` from there.
    void request(Sharing& sharing) override;

private:
    GeoClueSettings settings_;
    std::mutex mutex_;
    std::jthread worker_;
};

} // namespace varnel_desktop::prefs::location
