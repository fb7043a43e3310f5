#pragma once
// The setup card's content as plain data, built afresh for every drawing from the root view's state, the
// agent's mirrored state, the login item and the preferences; when the card is on screen; whether it closes
// itself; and the cadence of its status watch.
//
// Usage:
//     const setup::Steps steps = setup::build(inputs);
//     if (setup::closes_itself(state, steps, prefs.setup_hidden)) { … record setup_hidden, later … }
//     setup::Watch watch{.started = now};
//     const bool ask_login = watch.next_round();    // then, with the answer:
//     state.speech = watch.shown(answer, now);

#include "api/server_records.hpp"
#include "prefs/login_item.hpp"
#include "relay/relay_state.hpp"
#include "view/model/setup/pairing_panel.hpp"
#include "view/model/setup/setup_lines.hpp"
#include "view/model/setup/watch.hpp"
#include "view/model/state/new_threads.hpp"
#include "view/model/state/varnel.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnel_desktop::view::model::setup {

// What the steps are built from, besides the root view's state.
struct Inputs {
    std::optional<state::Seconds> time_left{};
    // None while the agent settings have not been read yet.
    std::optional<state::NewThreads> new_threads{};
    // The agent's state; none until it has published.
    std::optional<relay::RelayState> relay{};
    std::optional<SignedIn> account{};
    // The account's web page, when one can be made from its address.
    std::optional<std::string> account_page{};
    // None until the login item has been asked.
    std::optional<prefs::login_item::Status> login_item{};
    bool start_at_login = true;
    bool crash_reports_asked = false;
    bool crash_reports_auto = false;
    std::uint64_t now_ms = 0;
};

struct Steps {
    Line speech;
    Line agent;
    Line pair;
    Line relay;
    Line capture;
    Line crash_reports;
    std::optional<Line> background;
    bool paired = false;
    bool done = false;

    // The extras each step shows under its line.
    bool login_items_button = false;
    bool speech_note = false;
    bool connect_agent = false;
    // Shown while no device is paired or a pairing is under way, once the agent has published.
    std::optional<setup::Panel> pairing_panel{};
    bool local_network_note = false;
    bool sign_in = false;
    std::optional<std::string> open_account; // the page "Open account page" opens
    bool crash_report_buttons = false;

    friend bool operator==(const Steps&, const Steps&) = default;
};

Steps build(const state::Varnel& state, const Inputs& inputs);

// A capture that came from a device: not typed, not recorded on "desktop", not discarded.
bool first_capture_arrived(const std::vector<api::Conversation>& threads);

// The card fills the conversation pane: enabled, no thread open, no new thread being written.
bool on_screen(const state::Varnel& state);

// Every required step is done and the card was not asked for with `setup_hidden` saved already: the
// preference is to be recorded (and the card closed unless it was asked for).
bool closes_itself(const state::Varnel& state, const Steps& steps, bool setup_hidden);

} // namespace varnel_desktop::view::model::setup
