/*
 * Brings the state's fields in line with the selection before a drawing and works out the
 * sidebar's geometry. A slide is not stepped frame by frame: toggle_sidebar stores the fraction it
 * starts from and the moment it starts, and each later fraction is computed from those two and the
 * time handed in. sidebar_fraction clears the start once the slide is over, while shown_fraction
 * leaves the state untouched.
 */
#include "view/model/state/render_steps.hpp"

#include "view/model/sidebar/row_status.hpp"

#include <algorithm>
#include <cmath>

namespace varnel_desktop::view::model::state {

namespace {

float target(const Varnel& state) {
    return state.sidebar_hidden ? 0.0F : 1.0F;
}

// The fraction, and whether the slide is over.
std::pair<float, bool> fraction_at(const Varnel& state, Instant now) {
    const float to = target(state);
    if (!state.sidebar_since) {
        return {to, true};
    }
    const float distance = to - state.sidebar_from;
    const double seconds = std::chrono::duration<double>(now - *state.sidebar_since).count();
    // The time allowed shrinks with the distance: from 0.5 to 1 the slide takes 140 ms of the full
    // 280.
    const double t = seconds / (std::abs(distance) * std::chrono::duration<double>(slide).count());
    // A zero distance can make t NaN, which fails the t >= 1 test, so it is checked by itself.
    if (distance == 0.0F || t >= 1.0) {
        return {to, true};
    }
    // A moment before the start counts as the start.
    return {state.sidebar_from + distance * static_cast<float>(ease(std::max(t, 0.0))), false};
}

} // namespace

Due sync(Varnel& state) {
    if (state.handoff_for && state.handoff_for != state.selected) {
        state.handoff_for.reset();
    }
    if (state.composing_new && state.open_thread() != nullptr) {
        state.composing_new = false;
    }
    state.left_thread.see(state.selected);
    // This looks at the selection itself, so an id that is not in the thread list closes the card
    // too.
    if (state.setup_open && (state.selected || state.composing_new)) {
        state.setup_open = false;
        state.setup_requested = false;
    }
    Due due;
    const api::Conversation* open = state.open_thread();
    // Replies are marked read just while the feed is live, the settings are closed and the
    // selected thread is listed.
    if (state.settings_open || state.status.state != Connection::State::Live || open == nullptr) {
        return due;
    }
    if (auto ids = state.read_state.read(*open)) {
        due.read = sidebar::Marking{open->id, std::move(*ids)};
    }
    return due;
}

// Two parabolas that meet at 0.5: 0.25 gives 0.125 and 0.75 gives 0.875.
double ease(double t) {
    return t < 0.5 ? 2 * t * t : 1 - (2 - 2 * t) * (2 - 2 * t) / 2;
}

float shown_fraction(const Varnel& state, Instant now) {
    return fraction_at(state, now).first;
}

float sidebar_fraction(Varnel& state, Instant now) {
    const auto [f, over] = fraction_at(state, now);
    if (over) {
        state.sidebar_since.reset();
    }
    return f;
}

float header_inset(float shown) {
    return std::max(120.0F - shown, 24.0F);
}

float sidebar_pane(const Varnel& state, float f) {
    // A dragged pane width counts at full show alone; during a slide the width is a share of
    // sidebar_width, so 0.5 of 300 is 150.
    if (f >= 1.0F) {
        return state.panel_width.value_or(state.sidebar_width);
    }
    return f * state.sidebar_width;
}

void toggle_sidebar(Varnel& state, Instant now, std::optional<float> panel_now) {
    // Taken before the flag flips, so that a toggle in mid-slide turns round from the fraction on
    // screen instead of jumping.
    const float f = shown_fraction(state, now);
    // The drawn width is remembered just when the sidebar is shown and at rest, since in mid-slide
    // it is a partial width.
    if (!state.sidebar_hidden && !state.sidebar_since && panel_now && *panel_now > 0) {
        state.sidebar_width = clamp_sidebar(*panel_now);
    }
    state.sidebar_hidden = !state.sidebar_hidden;
    if (!state.sidebar_hidden) {
        // The split takes the width afresh.
        state.panel_width.reset();
    }
    state.sidebar_from = f;
    state.sidebar_since = now;
}

bool tick_redraws(const Varnel& state, unsigned long long tick) {
    for (const auto& thread : state.threads) {
        const auto status = sidebar::row_status(thread, state.approval_pending(thread.id));
        if (status && status->kind == sidebar::RowStatus::Kind::Working) {
            return true;
        }
    }
    const bool setup_on_screen = state.setup_open && !state.selected && !state.composing_new;
    // With no thread working and no setup card on screen, one tick in 60 draws.
    return setup_on_screen || tick % 60 == 0;
}

} // namespace varnel_desktop::view::model::state
