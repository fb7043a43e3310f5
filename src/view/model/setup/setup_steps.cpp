/*
 * Gathers the whole setup card from one snapshot of state and inputs, and decides when the card
 * shows and when it is finished. build writes the step lines first, then derives the completion
 * flag and the extras from them, so the order of its assignments matters. closes_itself reads that
 * completion flag from the finished Steps.
 */
#include "view/model/setup/setup_steps.hpp"

#include <algorithm>

namespace varnel_desktop::view::model::setup {

namespace {

// Settings not read yet and no agent chosen are both merely unfinished; only a chosen agent that
// isn't answering needs attention.
Line agent_line(const std::optional<state::NewThreads>& to) {
    if (!to) {
        return {"Checking where captures go\u2026", State::not_yet};
    }
    if (!to->agent) {
        return {to->line(), State::not_yet};
    }
    return {to->line(), to->answering ? State::done : State::needs_attention};
}

// The same exact match relay_line makes, so the account button goes with the sentence that
// mentions the account page.
bool inactive(const relay::Status& status) {
    const auto* error = std::get_if<relay::Status::Error>(&status.value);
    return error != nullptr && error->message == inactive_account;
}

} // namespace

bool first_capture_arrived(const std::vector<api::Conversation>& threads) {
    return std::ranges::any_of(threads, [](const api::Conversation& thread) {
        return std::ranges::any_of(thread.captures, [](const api::Capture& c) {
            // All three must hold for one and the same capture. An empty list of threads or
            // captures gives false.
            return !c.typed && c.device != "desktop" && c.status != api::CaptureStatus::discarded;
        });
    });
}

Steps build(const state::Varnel& state, const Inputs& inputs) {
    // Before the agent has published, an off relay with no devices stands in, so that every line
    // can still be built.
    const relay::RelayState relay = inputs.relay.value_or(
        relay::RelayState{.status = {relay::Status::Off{}}, .pairing = {}, .devices = {}, .update = {}});
    Steps steps;
    steps.speech = speech_line(state.speech, inputs.time_left);
    steps.agent = agent_line(inputs.new_threads);
    steps.pair = pair_line(relay.pairing, relay.devices, inputs.now_ms);
    steps.relay = relay_line(inputs.account, relay.status);
    steps.paired = !relay.devices.empty();
    const bool arrived = first_capture_arrived(state.threads);
    steps.capture = capture_line(steps.paired, arrived);
    steps.background = background_line(inputs.login_item.value_or(prefs::login_item::Status::unavailable),
                                       inputs.start_at_login);
    steps.crash_reports = crash_reports_line(inputs.crash_reports_asked, inputs.crash_reports_auto);
    // The relay, login and crash-report steps are not required. Pairing counts by the device list
    // and not by its line, so starting another pairing doesn't undo completion.
    steps.done = steps.paired && state.speech.ready() && steps.agent.state == State::done && arrived;

    steps.login_items_button = steps.background && steps.background->state == State::needs_attention;
    steps.speech_note = steps.speech.state == State::not_yet;
    steps.connect_agent = steps.agent.state != State::done;
    if (inputs.relay &&
        (relay.devices.empty() || !std::holds_alternative<relay::Pairing::Idle>(relay.pairing.value))) {
        steps.pairing_panel = setup::panel(relay, inputs.now_ms);
    }
    steps.local_network_note = steps.pair.state != State::done;
    // The relay line is optional only when no account is signed in and neither a connection nor
    // the inactive-account error is reported.
    steps.sign_in = steps.relay.state == State::optional;
    if (inputs.account && inactive(relay.status) && inputs.account_page) {
        steps.open_account = inputs.account_page;
    }
    steps.crash_report_buttons = !inputs.crash_reports_asked;
    return steps;
}

bool on_screen(const state::Varnel& state) {
    return state.setup_open && !state.selected && !state.composing_new;
}

// Asked for while setup_hidden is already saved, a finished card stays open. Asked for before it
// was saved, this is still true, so the preference gets recorded.
bool closes_itself(const state::Varnel& state, const Steps& steps, bool setup_hidden) {
    return steps.done && !(state.setup_requested && setup_hidden);
}

} // namespace varnel_desktop::view::model::setup
