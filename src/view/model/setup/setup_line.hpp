#pragma once
// A line of the setup checklist as the card draws it: its state's mark, word and colour, and the ids and
// labels of a step's parts.

#include "view/model/look/mark.hpp"

#include <string>
#include <string_view>

namespace varnel_desktop::view::model::setup {

enum class State { done, not_yet, needs_attention, optional };

// What the setup module says of one step.
struct Line {
    std::string detail;
    State state = State::not_yet;

    friend bool operator==(const Line&, const Line&) = default;
};

struct StateLook {
    std::string mark; // "✓", "•", "!" or "–"
    std::string word; // "Done", "Not yet", "Needs attention", "Optional"
    look::Field colour = look::Field::muted;

    friend bool operator==(const StateLook&, const StateLook&) = default;
};

StateLook look(State state);
// Red when the step needs attention, the foreground colour otherwise.
look::Field detail_colour(State state);

// The ids and the mark's accessibility label of the step named `key` with this title.
std::string mark_id(std::string_view key);
std::string line_id(std::string_view key);
std::string mark_label(std::string_view title, State state);

} // namespace varnel_desktop::view::model::setup
