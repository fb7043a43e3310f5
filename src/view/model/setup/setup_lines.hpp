#pragma once
// The words of the setup checklist: one line and its state per step, from the speech model, the relay
// link and the account, pairing and the paired devices, the first capture, the login item and the
// crash-report consent. Pure functions of what they are handed.
//
// Usage:
//     const setup::Line speech = setup::speech_line(state.speech, clock.left(state.speech, now));
//     if (auto background = setup::background_line(status, prefs.start_at_login)) { … }

#include "prefs/login_item.hpp"
#include "relay/relay_state.hpp"
#include "view/model/setup/setup_line.hpp"
#include "view/model/state/speech.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnel_desktop::view::model::setup {

// Where the pairing line sends a user who has no device with Varnel on it yet.
std::string docs_page();

// "less than a minute left", "about a minute left", "about 3 minutes left", "about 2 hours left".
std::string left_words(std::uint64_t seconds);
// "about 400 MB", "about 1.2 GB".
std::string size_words(std::uint64_t bytes);

Line speech_line(const state::Speech& speech, std::optional<state::Seconds> left);

// The signed-in relay account: its e-mail when it has one.
struct SignedIn {
    std::optional<std::string> email;
};
Line relay_line(const std::optional<SignedIn>& account, const relay::Status& status);

Line pair_line(const relay::Pairing& pairing, const std::vector<relay::PairedWatch>& devices,
               std::uint64_t now_ms);
Line capture_line(bool paired, bool arrived);
// None when the login item is not ours to show (no app folder, or a separate agent job runs).
std::optional<Line> background_line(prefs::login_item::Status status, bool start_at_login);
Line crash_reports_line(bool asked, bool automatic);

// The relay error that means the account has no active plan.
inline constexpr std::string_view inactive_account = "The relay account isn't active";

} // namespace varnel_desktop::view::model::setup
