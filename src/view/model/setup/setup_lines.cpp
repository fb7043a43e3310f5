/*
 * Picks the sentence and state of each checklist step from the values handed in, keeping nothing
 * between calls. The speech, relay and pairing lines branch on which alternative a status holds,
 * and the loading branch builds its text from the size and time helpers. In several functions the
 * order of the tests decides which sentence wins when more than one condition holds. The clock is
 * a parameter, so a code's expiry is judged against the caller's time.
 */
#include "view/model/setup/setup_lines.hpp"

#include "common/overloaded.hpp"
#include "common/text.hpp"
#include "prefs/prefs.hpp"
#include "view/model/setup/pairing_panel.hpp"

#include <cmath>
#include <fmt/format.h>

namespace varnel_desktop::view::model::setup {

namespace {

// Fills the {} in the formatted sentences. Some sentences spell the word out instead, such as the
// Connected one and the crash-report one, so changing this constant alone doesn't change those.
constexpr std::string_view device = "computer";

// Trailing white space, then every trailing full stop.
std::string without_stops(std::string_view error) {
    // Trimming comes first because a stop followed by a space would otherwise hide from the loop:
    // "disk full.. " becomes "disk full". A space in front of the stops stays. Callers add their
    // own full stop after the result, which would double without this.
    std::string_view text = varnel::text::trim_end(error);
    while (!text.empty() && text.back() == '.') {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// Needs loading.fraction to be set, as it is read without a check; loading_line calls it only
// then, and only below 1.0. With 0.428, 400,000,000 bytes and 150 seconds left it gives
// "Downloading: 42% of about 400 MB, about 3 minutes left."
std::string download_line(const state::Speech::Loading& loading, std::optional<state::Seconds> left) {
    const double f = *loading.fraction;
    // Rounded down and capped at 99, so the line doesn't claim 100% while the download is still
    // running.
    const int percent = std::min(static_cast<int>(std::floor(100.0 * f)), 99);
    std::string line = fmt::format("Downloading: {}%", percent);
    // A total of zero is left out like a missing one, because size_words would turn it into "about
    // 1 MB".
    if (loading.total_bytes && *loading.total_bytes != 0) {
        line += fmt::format(" of {}", size_words(*loading.total_bytes));
    }
    if (left) {
        // Clamped before the cast, since converting a negative double to an unsigned integer is
        // undefined. The cast drops the fraction, so 59.9 seconds still reads as less than a
        // minute.
        line += fmt::format(", {}", left_words(static_cast<std::uint64_t>(std::max(left->count(), 0.0))));
    }
    return line + ".";
}

Line loading_line(const state::Speech::Loading& loading, std::optional<state::Seconds> left) {
    // An error comes before any progress, so a step that failed halfway shows the failure and not
    // its last percentage.
    if (loading.error) {
        return {
            fmt::format("Couldn't get it ready: {}. Varnel is trying again, and a download picks up where "
                        "it stopped.",
                        without_stops(*loading.error)),
            State::needs_attention};
    }
    // Tested before the downloading flag, so a full fraction reads as downloaded even while that
    // flag is still set.
    if (loading.fraction && *loading.fraction >= 1.0) {
        return {"Downloaded. Getting it ready\u2026", State::not_yet};
    }
    if (loading.downloading) {
        // A download whose fraction isn't known yet gets a sentence without numbers.
        if (loading.fraction) {
            return {download_line(loading, left), State::not_yet};
        }
        return {"Downloading\u2026", State::not_yet};
    }
    return {"Getting it ready\u2026", State::not_yet};
}

// Joins the names in list order with commas; an empty list gives an empty string, which pair_line
// avoids by testing for it first.
std::string names(const std::vector<relay::PairedWatch>& devices) {
    std::string out;
    for (const auto& paired : devices) {
        out += (out.empty() ? "" : ", ") + paired.name;
    }
    return out;
}

} // namespace

std::string docs_page() {
    return fmt::format("https://{}/docs/quickstart", prefs::service_domain);
}

// Rounds up at both steps, so the wait is not understated. 61 seconds gives (61 + 59) / 60 = 2
// minutes. Minutes are used up to 90, which is 5400 seconds; one second more gives 91 minutes and
// (91 + 59) / 60 = 2 hours, so "1 hours" can't appear.
std::string left_words(std::uint64_t seconds) {
    if (seconds < 60) {
        return "less than a minute left";
    }
    const std::uint64_t minutes = (seconds + 59) / 60;
    if (minutes == 1) {
        return "about a minute left";
    }
    if (minutes <= 90) {
        return fmt::format("about {} minutes left", minutes);
    }
    return fmt::format("about {} hours left", (minutes + 59) / 60);
}

// Uses decimal units, a million bytes to the MB: 1,230,000,000 bytes is 1230 MB and reads "about
// 1.2 GB".
std::string size_words(std::uint64_t bytes) {
    const double mb = static_cast<double>(bytes) / 1'000'000.0;
    if (mb >= 1000.0) {
        return fmt::format("about {:.1f} GB", mb / 1000.0);
    }
    // At least 1, so that a small size such as 300,000 bytes doesn't round to "about 0 MB".
    return fmt::format("about {} MB", std::max(std::llround(mb), 1LL));
}

// Has one handler for each alternative of the speech state; std::visit doesn't compile if one is
// left without a handler. The time left matters only while loading, and the other handlers ignore
// it.
Line speech_line(const state::Speech& speech, std::optional<state::Seconds> left) {
    return std::visit(
        varnel::Overloaded{
            [](const state::Speech::Ready&) {
                return Line{fmt::format("Ready. What you say is transcribed on this {}.", device),
                            State::done};
            },
            [](const state::Speech::Checking&) {
                return Line{"Checking\u2026", State::not_yet};
            },
            [](const state::Speech::Unreachable& u) {
                return Line{fmt::format("Can't reach Varnel's server on this {}: {}", device, u.error),
                            State::needs_attention};
            },
            [](const state::Speech::Stopped& s) {
                // The error is followed by a full stop and another sentence here, so its own stops
                // are removed; the unreachable line ends with its error and leaves it as it came.
                return Line{fmt::format("It stopped: {}. Quit Varnel completely and open it again.",
                                        without_stops(s.error)),
                            State::needs_attention};
            },
            [&](const state::Speech::Loading& l) { return loading_line(l, left); },
        },
        speech.value);
}

// A working connection wins whatever the account says. Next come errors, then an account that is
// still connecting. What remains, including an ordinary error with no account signed in, is
// offered as an optional step.
Line relay_line(const std::optional<SignedIn>& account, const relay::Status& status) {
    using S = relay::Status;
    if (std::holds_alternative<S::Connected>(status.value)) {
        return {"Connected: your watch and iPhone reach this computer anywhere, and hear when your agent "
                "replies.",
                State::done};
    }
    if (const auto* error = std::get_if<S::Error>(&status.value)) {
        // Matches the whole message exactly, and before the account is looked at. If the relay's
        // wording and this constant differ, the user sees "Reconnecting" with the raw message and
        // no hint to subscribe.
        if (error->message == inactive_account) {
            return {
                "This account has no active plan, so the relay won't connect yet. Subscribe on the account "
                "page and it connects by itself.",
                State::needs_attention};
        }
        if (account) {
            return {fmt::format("Reconnecting: {}", error->message), State::needs_attention};
        }
    } else if (account) {
        // An account without an e-mail still counts as signed in and reads "Signed in.
        // Connecting…".
        const std::string who =
            account->email ? fmt::format("Signed in as {}", *account->email) : std::string("Signed in");
        return {fmt::format("{}. Connecting\u2026", who), State::not_yet};
    }
    return {fmt::format("Not needed at home. The secure relay lets your watch and iPhone reach this {} from "
                        "anywhere, end-to-end encrypted, and tells them when your agent replies. It's a "
                        "subscription, monthly or yearly: your account page shows the price before you pay.",
                        device),
            State::optional};
}

// The pairing state decides first, and the paired devices count only when it is idle. So pairing a
// second device shows that pairing's progress, although one is already in the list.
Line pair_line(const relay::Pairing& pairing, const std::vector<relay::PairedWatch>& devices,
               std::uint64_t now_ms) {
    using P = relay::Pairing;
    // Built before the visit so that the handlers can share it; they capture it by reference and
    // return copies.
    const Line expired{"The code expired before your watch or iPhone paired. Get a new code and try again.",
                       State::needs_attention};
    const Line pairing_now{"Pairing\u2026", State::not_yet};
    return std::visit(
        varnel::Overloaded{
            [&](const P::ShowCode& s) { return s.expires_at <= now_ms ? expired : pairing_now; },
            [&](const P::Exchanging& e) { return e.expires_at <= now_ms ? expired : pairing_now; },
            [&](const P::Opening&) { return pairing_now; },
            [&](const P::CompareCodes&) { return pairing_now; },
            [&](const P::Completing&) { return pairing_now; },
            [](const P::Paired& p) {
                return Line{p.home_only
                                ? fmt::format("{} is paired. It can reach this {} on your home network.",
                                              p.device_name, device)
                                : fmt::format("{} is paired. It can reach this {} at home and away.",
                                              p.device_name, device),
                            State::done};
            },
            [](const P::Failed& f) {
                return Line{f.message, State::needs_attention};
            },
            [](const P::TooManyGuesses&) {
                return Line{std::string(setup::too_many_guesses_text), State::needs_attention};
            },
            [&](const P::Idle&) {
                if (devices.empty()) {
                    return Line{fmt::format("Not paired yet. Varnel goes on your watch or iPhone first: the "
                                            "Quickstart at {} says how.",
                                            docs_page()),
                                State::not_yet};
                }
                return Line{fmt::format("Paired: {}.", names(devices)), State::done};
            },
        },
        pairing.value);
}

// Arrival is tested first, so the step stays done even when no device is paired any more.
Line capture_line(bool paired, bool arrived) {
    if (arrived) {
        return {"Your first capture arrived.", State::done};
    }
    if (paired) {
        return {"On your watch: Settings \u2192 Action Button \u2192 Talk to Varnel. Then press it and say "
                "something to your agent. This ticks itself off when it arrives.",
                State::not_yet};
    }
    return {
        "Once a watch is paired: on it, Settings \u2192 Action Button \u2192 Talk to Varnel. Then press it "
        "and say something to your agent.",
        State::not_yet};
}

// The preference matters only while the login item is not registered; in the other cases the
// system's answer decides alone.
std::optional<Line> background_line(prefs::login_item::Status status, bool start_at_login) {
    const std::string b = fmt::format("Varnel starts at login, without this window, so your watch and iPhone "
                                      "can reach this {} after a restart.",
                                      device);
    switch (status) {
    case prefs::login_item::Status::unavailable:
    case prefs::login_item::Status::separate_job:
        return std::nullopt;
    case prefs::login_item::Status::not_registered:
        // Wanted but not registered is a step still to come; not wanted is the user's choice, so
        // it is optional and says where to change it.
        if (start_at_login) {
            return Line{b, State::not_yet};
        }
        return Line{"Off. Turn it on in Settings \u2192 Secure Relay \u2192 Start Varnel at login.",
                    State::optional};
    case prefs::login_item::Status::enabled:
        return Line{b, State::done};
    case prefs::login_item::Status::requires_approval:
        return Line{"Varnel is switched off in your session's startup applications: turn it on there.",
                    State::needs_attention};
    }
    // Only a value outside the enumerators gets here, and it hides the step as well.
    return std::nullopt;
}

// Automatic sending wins even if the question was never recorded as asked. With it off, a user who
// was asked sees the choice made, and one who wasn't sees what would be sent. Both of those are
// optional and so call for no action.
Line crash_reports_line(bool asked, bool automatic) {
    if (automatic) {
        return {"On: crash reports are sent to Varnel by themselves. Settings \u2192 About turns it off.",
                State::done};
    }
    if (asked) {
        return {"Off: crash reports stay on this computer. Settings \u2192 About shows them and sends them "
                "when you ask, or turns this on.",
                State::optional};
    }
    return {"Varnel can send its crash reports to Varnel by itself: where in its code it crashed, and its "
            "version. Never what you said, your audio, transcripts or threads. Off unless you turn it on.",
            State::optional};
}

} // namespace varnel_desktop::view::model::setup
