/*
 * Turns a step's state into the mark, word and colour it is drawn with, and its key or title into
 * ids and a label. mark_label takes its word from look, so the spoken label and the drawn word
 * can't drift apart.
 */
#include "view/model/setup/setup_line.hpp"

#include <fmt/format.h>

namespace varnel_desktop::view::model::setup {

StateLook look(State state) {
    using look::Field;
    switch (state) {
    case State::done:
        return {"\u2713", "Done", Field::success};
    case State::not_yet:
        return {"\u2022", "Not yet", Field::warning};
    case State::needs_attention:
        return {"!", "Needs attention", Field::red};
    case State::optional:
        return {"\u2013", "Optional", Field::muted};
    }
    // Reached only by a value outside the enumerators, which then reads as not yet done.
    return {"\u2022", "Not yet", Field::warning};
}

look::Field detail_colour(State state) {
    return state == State::needs_attention ? look::Field::red : look::Field::foreground;
}

std::string mark_id(std::string_view key) {
    return fmt::format("{}-mark", key);
}

std::string line_id(std::string_view key) {
    return fmt::format("{}-line", key);
}

std::string mark_label(std::string_view title, State state) {
    return fmt::format("{}: {}", title, look(state).word);
}

} // namespace varnel_desktop::view::model::setup
