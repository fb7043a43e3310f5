#pragma once
// The steps every drawing of the root view takes before it lays anything out, and the geometry it lays out:
// the fields brought in line with the selection, the open thread's replies to mark read, the sidebar's shown
// fraction while it slides, the header's inset, and which ticks draw again.
//
// Usage:
//     const state::Due due = state::sync(state);
//     const float f = state::sidebar_fraction(state, now);     // also ends a finished slide
//     if (state.sidebar_since) { … draw again next frame … }

#include "view/model/state/varnel.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace varnel_desktop::view::model::state {

// A full show or hide.
inline constexpr std::chrono::milliseconds slide{280};

// The requests a drawing starts.
struct Due {
    // The open thread's finished replies to mark read on the server (read = true).
    std::optional<sidebar::Marking> read;

    friend bool operator==(const Due&, const Due&) = default;
};

// The render-time side effects, in the order a drawing takes them.
Due sync(Varnel& state);

// The sidebar's shown fraction at `now` (0 hidden, 1 shown); clears `sidebar_since` once the slide is over.
float sidebar_fraction(Varnel& state, Instant now);
// The same without ending the slide.
float shown_fraction(const Varnel& state, Instant now);
// Quadratic ease in and out.
double ease(double t);

// The conversation header's leading inset for a sidebar `shown` pixels wide: 120 − shown, at least 24.
float header_inset(float shown);
// The sidebar pane's width at fraction `f`.
float sidebar_pane(const Varnel& state, float f);

// Hides a shown sidebar or shows a hidden one, sliding from where it is; `panel_now` is the split's first
// pane width as it is drawn. The caller then stores `sidebar_hidden` and `sidebar_width`.
void toggle_sidebar(Varnel& state, Instant now, std::optional<float> panel_now);

// Whether the once-a-second tick `tick` (from 1) draws again.
bool tick_redraws(const Varnel& state, unsigned long long tick);

} // namespace varnel_desktop::view::model::state
