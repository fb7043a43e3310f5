#pragma once
// Location sharing: while the user shares the computer's location (the `share_location` preference), each
// message typed in the desktop app carries the name of the town it is in and the time that position was
// taken. Coordinates never leave this module: a position is asked for at about three kilometres and turned
// into a place name.
//
// On Linux the position comes from GeoClue where it answers (`Positions`), and the place name from a `Namer`
// of ours: Linux has no reverse geocoder, so without one every position reads as "Couldn't name the place
// this computer is in." and without positions sharing reads as "Couldn't find where this computer is.".
//
// Usage:
//     location::Sharing sharing(&positions, namer, clock);
//     sharing.set_enabled(prefs.share_location);               // at start and from the Settings switch
//     if (auto here = sharing.current(prefs.share_location)) { … send here->place, here->at … }

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varnel_desktop::prefs::location {

using Clock = std::chrono::system_clock;

inline constexpr std::string_view not_found = "Couldn't find where this computer is.";
inline constexpr std::string_view not_named = "Couldn't name the place this computer is in.";
// A place older than this is found afresh the next time a message needs it.
inline constexpr std::chrono::seconds fresh_for{300};

struct Off {
    friend bool operator==(const Off&, const Off&) = default;
};
struct Asking {
    friend bool operator==(const Asking&, const Asking&) = default;
};
struct Located {
    std::string place;
    friend bool operator==(const Located&, const Located&) = default;
};
struct Denied {
    friend bool operator==(const Denied&, const Denied&) = default;
};
struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
};
using Status = std::variant<Off, Asking, Located, Denied, Failed>;

// The Settings screen's text for the status.
std::string description(const Status& status);

// What a typed message carries: the place (at most 64 characters) and the UTC time its position was taken.
struct Location {
    std::string place;
    std::string at;
    friend bool operator==(const Location&, const Location&) = default;
};

enum class Permission { refused, allowed, undecided };

struct Position {
    double latitude = 0;
    double longitude = 0;
    Clock::time_point taken;
};

struct PlaceParts {
    std::optional<std::string> locality;
    std::optional<std::string> area; // the administrative area: a state, a region
    std::optional<std::string> country;
};

// "Springfield, Illinois"; the locality alone when the region repeats it or there is none, the region alone
// without a locality (the region being the area, else the country); none when every part is blank.
std::optional<std::string> place_name(const PlaceParts& parts);

class Sharing;

// Where the computer is. The answers come back through `Sharing`: permission_changed, position,
// position_failed, on any thread.
class Positions {
public:
    virtual ~Positions() = default;
    virtual Permission permission() = 0;
    // Asks the user (or the system's policy) to allow positions; answered by permission_changed.
    virtual void ask_permission(Sharing& sharing) = 0;
    // Asks for one position at about three kilometres.
    virtual void request(Sharing& sharing) = 0;
};

// Names the place of a position; `done` gets the parts, or none when it can't.
class Namer {
public:
    virtual ~Namer() = default;
    virtual void name(const Position& position, std::function<void(std::optional<PlaceParts>)> done) = 0;
};

// The sharing state of the desktop app: one per process, safe to call from any thread; no lock is held while
// the position source or the namer is called.
class Sharing {
public:
    // Either may be null: no position source, or no way to name a place.
    Sharing(Positions* positions, Namer* namer, std::function<Clock::time_point()> now = Clock::now);

    // On: starts asking where the computer is. Off: forgets the place.
    void set_enabled(bool on);
    // Asks for a position unless sharing is off or a request is under way.
    void refresh();
    Status status() const;
    // The place to send with a typed message, none when sharing is off or refused. A place missing or older
    // than five minutes is asked for afresh, and the stale one is still sent this once.
    std::optional<Location> current(bool share_location);

    // The position source's answers.
    void permission_changed(Permission permission);
    void position(const Position& position);
    void position_failed();

private:
    // Whether a position may be asked for now; a refusal forgets the place.
    bool authorized(Permission permission);
    void found(std::optional<std::string> name, std::string at, std::string_view failure);

    Positions* positions_;
    Namer* namer_;
    std::function<Clock::time_point()> now_;

    mutable std::mutex mutex_;
    Status status_ = Off{};
    std::optional<Location> remembered_;
    Clock::time_point found_at_{};
    bool busy_ = false;
};

} // namespace varnel_desktop::prefs::location
