#pragma once
// GeoClue for the tests, on a private message bus of its own (never the system bus): the manager hands out
// one client, which records what it was asked and, once started, announces one location with the given
// latitude, longitude and time; or refuses the start as GeoClue does when the user says no; or never answers.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace varnel_test {

class PrivateBus;

class FakeGeoClue {
public:
    enum class Mode { answer, refuse, silent };

    struct Fix {
        double latitude = 52.52;
        double longitude = 13.405;
        std::chrono::system_clock::time_point taken;
    };

    FakeGeoClue(Mode mode, Fix fix);
    ~FakeGeoClue();
    FakeGeoClue(const FakeGeoClue&) = delete;
    FakeGeoClue& operator=(const FakeGeoClue&) = delete;

    // The private bus's address, for the client under test.
    std::string address() const;
    // What the client was asked, in order: "GetClient", "Set DesktopId=varnel", "Start", …
    std::vector<std::string> calls() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    // Declared after the state its callbacks use, so that it stops first.
    std::unique_ptr<PrivateBus> bus_;
};

} // namespace varnel_test
