/*
 * Checks the fixed look of a setup line: its mark, word and colour by state, the colour of its
 * detail, and the ids and label derived from its name.
 */
#include "view/model/setup/setup_line.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::setup {
namespace {

TEST(SetupLine, EachStateHasItsMarkWordAndColour) {
    using look::Field;
    struct Case {
        State state;
        StateLook look;
        Field detail;
    };
    // The detail takes a colour of its own only for `needs_attention`; in the other states just
    // the mark and word are coloured.
    const Case cases[] = {
        {State::done, {"\u2713", "Done", Field::success}, Field::foreground},
        {State::not_yet, {"\u2022", "Not yet", Field::warning}, Field::foreground},
        {State::needs_attention, {"!", "Needs attention", Field::red}, Field::red},
        {State::optional, {"\u2013", "Optional", Field::muted}, Field::foreground},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(look(c.state), c.look) << c.look.word;
        EXPECT_EQ(detail_colour(c.state), c.detail) << c.look.word;
    }
    EXPECT_EQ(mark_id("speech"), "speech-mark");
    EXPECT_EQ(line_id("speech"), "speech-line");
    EXPECT_EQ(mark_label("Speech model", State::needs_attention), "Speech model: Needs attention");
}

} // namespace
} // namespace varnel_desktop::view::model::setup
