// The setup card on its own: steps that change while the card is scrolled are shown in place, where the
// reader was, and a hidden card shows its steps when it is shown.
#include "view/look/chrome.hpp"
#include "view/look/theme_registry.hpp"
#include "view/setup/setup_card.hpp"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace varnel_desktop::view::setup {
namespace {

constexpr int wait_ms = 20000;
// Scroll position in pixels; the test waits until the scroll range is larger than this.
constexpr int scrolled = 150;

using model::setup::State;

// Gives all six steps the same wrapping text, so the card's height does not hang on the wording of
// real steps.
model::setup::Steps long_steps() {
    const std::string words =
        "A step's line long enough to wrap onto several lines at the card's width, so that "
        "the steps together are taller than the card and it scrolls.";
    model::setup::Steps steps;
    for (auto* line :
         {&steps.speech, &steps.agent, &steps.pair, &steps.relay, &steps.capture, &steps.crash_reports}) {
        *line = {words, State::not_yet};
    }
    return steps;
}

// Looked up at each call and not kept, since showing new steps may replace the label.
QLabel* speech_line(const QWidget& card) {
    return card.findChild<QLabel*>(QString::fromStdString(model::setup::line_id("setup-speech")));
}

TEST(SetupCardScroll, NewStepsAreShownWhereTheReaderWas) {
    const model::look::Palette palette = look::status_palette(look::default_theme(prefs::Mode::light));
    SetupCard card;
    card.resize(420, 260);
    model::setup::Steps steps = long_steps();
    card.show_steps(steps, palette, 0);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    QScrollBar* bar = card.findChild<QScrollArea*>(QStringLiteral("setup"))->verticalScrollBar();
    // A scroll bar clamps its value to its range, so before the range passes 150 the position set
    // below would not hold.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > scrolled; }, wait_ms));
    ASSERT_TRUE(speech_line(card)->isVisible());
    bar->setValue(scrolled);

    // Shorter than the text it replaces, so the content can change height under the reader while
    // the position must stay.
    steps.speech = {"Ready. What you say is transcribed on this computer.", State::done};
    card.show_steps(steps, palette, 0);
    // Waits for the new line to have a width as well as its text: the position is worth comparing
    // once the new steps are laid out.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QLabel* line = speech_line(card);
            return line != nullptr && line->text().startsWith(QStringLiteral("Ready.")) &&
                   line->isVisible() && line->width() > 0;
        },
        wait_ms));
    EXPECT_EQ(bar->value(), scrolled);
}

} // namespace
} // namespace varnel_desktop::view::setup
