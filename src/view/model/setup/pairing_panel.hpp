#pragma once
// The pairing panel as plain data: what it shows for the agent's pairing state (its sentences, the big codes,
// the home-network address, the success line) and its buttons with the command each sends. The agent runs
// the pairing; the panel only shows where it is and changes with the agent's next state, except that a code
// runs out by the wall clock.
//
// Usage:
//     const setup::Panel shown = setup::panel(relay_state, unix_ms_now);
//     for (const auto& button : shown.buttons) { … a click sends button.command … }

#include "relay/command.hpp"
#include "relay/relay_state.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel_desktop::view::model::setup {

struct Block {
    enum class Kind { text, code, address, paired, failure };
    Kind kind = Kind::text;
    std::string text;

    friend bool operator==(const Block&, const Block&) = default;
};

struct Button {
    enum class Style { primary, ghost, plain };
    std::string id;
    std::string label;
    Style style = Style::plain;
    relay::Command command;

    friend bool operator==(const Button&, const Button&) = default;
};

struct Panel {
    std::vector<Block> blocks;
    std::vector<Button> buttons;

    friend bool operator==(const Panel&, const Panel&) = default;
};

// What the panel and the setup checklist say when someone on the network spent the code's wrong tries.
inline constexpr std::string_view too_many_guesses_text =
    "Someone on your network tried too many wrong codes, so this code was withdrawn. Start again with a new "
    "code.";

// The code with a space between its characters, and three before each new group of `group` (0: no groups).
std::string big_code(std::string_view code, std::size_t group);
// The minutes and seconds left of a code; none once its expiry time is reached.
std::optional<std::pair<std::uint64_t, std::uint64_t>> time_left(std::uint64_t expires_at,
                                                                 std::uint64_t now_ms);

Panel panel(const relay::RelayState& state, std::uint64_t now_ms);

} // namespace varnel_desktop::view::model::setup
