#pragma once
// Where the main window opens, from the saved frame and the displays attached now, and the stable id of a
// display. A saved frame is used only on the display it was saved on, and only when it fits the part of it
// windows may use (what the desktop's panels leave); else the window is centred there, on that display or
// on the main one. Whatever the scale, the frame never reaches past that part: a window larger than it is
// shrunk to it, down to the minimum size, and one that still can't fit opens at its top-left corner so
// that its title bar and window buttons stay on screen. Coordinates are logical pixels, relative to the
// top-left corner of the display.

#include "prefs/prefs.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnel_desktop::view::model::shell {

inline constexpr float min_width = 620;
inline constexpr float min_height = 400;
inline constexpr float default_width = 1000;
inline constexpr float default_height = 700;

// A part of a display, relative to its top-left corner.
struct Area {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

struct Display {
    std::optional<std::string> id; // none when it can't be read
    float width = 0;
    float height = 0;
    std::optional<Area> usable = std::nullopt; // where windows may go; none for the whole display
};

struct Placement {
    // The display it goes on, an index into the displays given; none for the main display, unnamed.
    std::optional<std::size_t> display;
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    friend bool operator==(const Placement&, const Placement&) = default;
};

// `main` is the main display, the one an unnamed placement is centred on.
Placement restored_frame(const std::optional<prefs::SavedWindow>& saved, std::span<const Display> displays,
                         const Display& main);

// The display's id, the same at every start while it is attached, derived from what it reports of itself;
// a UUID's lower-case hyphenated 8-4-4-4-12 form. None when it reports nothing.
std::optional<std::string> display_id(std::string_view manufacturer, std::string_view model,
                                      std::string_view serial, std::string_view name);

} // namespace varnel_desktop::view::model::shell
