#pragma once
// The rounds of the setup card's status watch and its waits, as plain data (the widget that runs it is
// setup/setup_watch.hpp).

#include "view/model/state/speech.hpp"

#include <chrono>

namespace varnel_desktop::view::model::setup {

// The status watch's rounds: the login item is asked on the first and every third round after it, and an
// unreachable server reads as "Checking…" for the first 20 s until the server has once answered.
struct Watch {
    state::Moment started;
    unsigned long long rounds = 0;
    bool answered = false;

    // Starts a round; true when it asks the login item too.
    bool next_round();
    // What the round's answer is stored as.
    state::Speech shown(state::Speech answer, state::Moment now);
};

inline constexpr std::chrono::seconds watch_pause{1};
inline constexpr std::chrono::seconds watch_pause_ready{10};
inline constexpr std::chrono::seconds checking_window{20};

} // namespace varnel_desktop::view::model::setup
