/*
 * Gives the blocks and buttons to draw for the pairing state the agent publishes. panel picks by
 * state, and each button carries the command to send; nothing is changed here, so the panel moves
 * on when it is built again from a newer state or a later time. Expiry is worked out from now_ms,
 * which must be on the same millisecond clock as expires_at: a code that has run out gives the
 * expired panel even while the published state still holds it.
 */
#include "view/model/setup/pairing_panel.hpp"

#include "common/overloaded.hpp"

#include <fmt/format.h>

namespace varnel_desktop::view::model::setup {

namespace {

using Kind = Block::Kind;
using Style = Button::Style;
using P = relay::Pairing;

Block text(std::string line) {
    return {Kind::text, std::move(line)};
}

// One id and command under several labels: the first start, a new code after expiry and a retry
// all send StartPairing.
Button start(std::string label) {
    return {"pair-start", std::move(label), Style::primary, {relay::Command::StartPairing{}}};
}

Button cancel() {
    return {"pair-cancel", "Cancel", Style::ghost, {relay::Command::CancelPairing{}}};
}

Button dismiss() {
    return {"pair-dismiss", "Dismiss", Style::ghost, {relay::Command::DismissPairing{}}};
}

Panel expired() {
    return {{text("That code expired.")}, {start("Get a new code"), cancel()}};
}

std::string clock_text(const std::pair<std::uint64_t, std::uint64_t>& left) {
    return fmt::format("{}:{:02}", left.first, left.second);
}

Panel show_code(const P::ShowCode& shown, std::uint64_t now_ms) {
    const auto left = time_left(shown.expires_at, now_ms);
    // Checked before anything is built, so a code past its time is not put on screen.
    if (!left) {
        return expired();
    }
    const Block code{Kind::code, big_code(shown.code, 0)};
    // With a home address the person has to enter both address and code, so both are shown, in the
    // order the sentence names them.
    if (shown.home) {
        return {
            {text("On your watch or iPhone, choose On This Network, then enter this address and this code."),
             {Kind::address, *shown.home},
             code,
             text(fmt::format("The code expires in {}.", clock_text(*left)))},
            {cancel()}};
    }
    return {{code, text(fmt::format("Enter this code on your watch or iPhone. It expires in {}.",
                                    clock_text(*left)))},
            {cancel()}};
}

} // namespace

// Spaces go between bytes, not characters, so the code has to be plain ASCII.
std::string big_code(std::string_view code, std::size_t group) {
    std::string out;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (i > 0) {
            // A group of 0 means single spaces throughout, and it is tested first because i % 0 is
            // undefined. With group 3, "123456" gets three spaces between 3 and 4 and one space
            // elsewhere.
            out += group != 0 && i % group == 0 ? "   " : " ";
        }
        out += code[i];
    }
    return out;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> time_left(std::uint64_t expires_at,
                                                                 std::uint64_t now_ms) {
    // The values are unsigned, so subtracting a later now_ms would wrap to a huge remainder; a
    // past expiry becomes 0 instead.
    const std::uint64_t remaining = expires_at > now_ms ? expires_at - now_ms : 0;
    // The same rule as the setup checklist's line: a code runs out at its expiry time, not a second before.
    if (remaining == 0) {
        return std::nullopt;
    }
    // Whole seconds, rounded down: 61500 ms left gives 1 and 1, shown as 1:01, and the last 999 ms
    // show 0:00 before the code expires.
    return std::pair{remaining / 60000, (remaining / 1000) % 60};
}

Panel panel(const relay::RelayState& state, std::uint64_t now_ms) {
    // Only Connected counts: while the relay is connecting or in error, the idle text describes
    // pairing on the home network.
    const bool relay_up = std::holds_alternative<relay::Status::Connected>(state.status.value);
    return std::visit(
        varnel::Overloaded{
            [&](const P::Idle&) {
                return Panel{
                    {text(relay_up ? "Open Varnel on your watch or iPhone, choose to pair with your "
                                     "computer, then click Pair a device."
                                   : "No relay is connected, so this pairs on your home network: have "
                                     "your watch or iPhone on the same network as this computer, open "
                                     "Varnel on it, choose to pair with your computer on this network, "
                                     "then click Pair a device. It will work at home. Away from home, "
                                     "and notifications when your agent replies, need the relay.")},
                    {start("Pair a device")}};
            },
            [](const P::Opening&) {
                return Panel{{text("Getting a pairing code\u2026")}, {cancel()}};
            },
            [&](const P::ShowCode& shown) { return show_code(shown, now_ms); },
            [&](const P::Exchanging& e) {
                // The time limit still holds after a device is found, though this panel shows no
                // countdown.
                if (!time_left(e.expires_at, now_ms)) {
                    return expired();
                }
                return Panel{{{Kind::code, big_code(e.code, 0)},
                              text(fmt::format("{} found. Exchanging keys\u2026", e.device_name))},
                             {cancel()}};
            },
            [](const P::CompareCodes& c) {
                // Both buttons send CodesMatch, one with true and one with false, and there is no
                // Cancel: the way out is to answer that the codes don't match. The check code is
                // split in threes, unlike the pairing code.
                return Panel{
                    {text(fmt::format("Does {} show this code?", c.device_name)),
                     {Kind::code, big_code(c.check_code, 3)},
                     text("Matching codes prove nobody is in the middle. Check every digit: you get one "
                          "answer. If "
                          "your watch or iPhone shows an error instead of a code, it's not the device you're "
                          "pairing: click Doesn't match.")},
                    {{"pair-match", "Matches", Style::primary, {relay::Command::CodesMatch{true}}},
                     {"pair-mismatch", "Doesn't match", Style::ghost, {relay::Command::CodesMatch{false}}}}};
            },
            [](const P::Completing& c) {
                // The empty button list leaves nothing to press until the agent publishes another
                // state.
                return Panel{{text(fmt::format("Finishing pairing with {}\u2026", c.device_name))}, {}};
            },
            [](const P::Paired& p) {
                // Built in steps because the note about the relay is added only for a home-only
                // device.
                Panel shown;
                shown.blocks.push_back(
                    {Kind::paired,
                     p.home_only
                         ? fmt::format("{} is paired. It can reach this computer on your home network.",
                                       p.device_name)
                         : fmt::format("{} is paired. It can reach this computer at home and away.",
                                       p.device_name)});
                if (p.home_only) {
                    shown.blocks.push_back(text(
                        "Away from home it keeps what you say and sends it once it's back. It gets no "
                        "notifications when your agent replies or this computer goes offline: those come "
                        "through the relay. Connect the relay above and it works everywhere, with no pairing "
                        "again."));
                }
                // Done sends DismissPairing, as the Dismiss button beside a failure does.
                shown.buttons.push_back(
                    {"pair-done", "Done", Style::plain, {relay::Command::DismissPairing{}}});
                return shown;
            },
            [](const P::Failed& f) {
                return Panel{{{Kind::failure, f.message}}, {start("Try again"), dismiss()}};
            },
            [](const P::TooManyGuesses&) {
                return Panel{{{Kind::failure, std::string(too_many_guesses_text)}},
                             {start("Get a new code"), dismiss()}};
            },
        },
        state.pairing.value);
}

} // namespace varnel_desktop::view::model::setup
