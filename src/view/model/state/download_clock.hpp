#pragma once
// How long a download of the speech model has left, from its first progress sample.

#include "view/model/state/speech.hpp"

#include <optional>
#include <utility>

namespace varnel_desktop::view::model::state {

// The first progress sample of the download under way; empty while none is timed.
struct DownloadClock {
    std::optional<std::pair<Moment, double>> first;

    // After each answer: a download with progress and no error starts the clock when none runs or when its
    // fraction fell (a restarted download); any other answer empties it.
    void update(const Speech& speech, Moment now);
    // The time until the download ends, once it has run 3 whole seconds and moved by half a per cent.
    std::optional<Seconds> left(const Speech& speech, Moment now) const;

    friend bool operator==(const DownloadClock&, const DownloadClock&) = default;
};

} // namespace varnel_desktop::view::model::state
