/*
 * Builds the small widgets of rows, setup steps and approval cards from plain model values and
 * reads back their words, names and style sheets. Parts are found by object name, so those names
 * are part of what is checked. Colours are compared as style rules that colour_rule makes from the
 * default light palette, so a changed theme colour needs no change here. Most widgets are never
 * shown; where geometry matters, the test runs the layout itself.
 */
#include "look_fixture.hpp"
#include "view/look/motion.hpp"
#include "view/pieces/card_pieces.hpp"
#include "view/pieces/elided_label.hpp"
#include "view/pieces/mark_label.hpp"
#include "view/pieces/status_pieces.hpp"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace varnel_desktop::view::pieces {
namespace {

using model::look::Field;

// Words are drawn in the shade of their colour that can be read on the window's grounds.
QString colour_rule(const model::look::Palette& palette, Field field) {
    return look::text_colour(look::text_qcolor(palette, field));
}

// Searches the whole tree below the parent, not just its direct children. The result is null when
// no widget has both this name and this type.
template <typename T> T* child(const QWidget& parent, const QString& name) {
    return parent.findChild<T*>(name);
}

TEST(StatusLabel, ShowsTheMarkAndWordInTheStatusColour) {
    const auto palette = testing::light_palette();
    // A fixed clock makes the elapsed time exact: work that began 42 seconds before it reads
    // "Working 42s".
    const auto now = *varnel::time::parse_rfc3339("2026-03-05T20:00:00Z");
    QWidget parent;
    using Kind = model::sidebar::RowStatus::Kind;
    struct Case {
        model::sidebar::RowStatus status;
        const char* text;
        Field colour;
    };
    const Case cases[] = {
        {{Kind::Recording}, "Recording", Field::red},
        {{Kind::NeedsApproval}, "Needs your approval", Field::warning},
        {{Kind::Working, now - std::chrono::seconds(42)}, "Working 42s", Field::muted},
        {{Kind::Failed}, "Failed", Field::red},
    };
    for (const auto& c : cases) {
        QWidget* label = pieces::status_label(c.status, palette, now, &parent);
        auto* text = child<QLabel>(*label, "status-text");
        auto* mark = child<pieces::MarkLabel>(*label, "status-mark");
        ASSERT_NE(text, nullptr);
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(text->text(), c.text);
        EXPECT_EQ(text->styleSheet(), colour_rule(palette, c.colour)) << c.text;
        EXPECT_EQ(mark->mark().colour, c.colour) << c.text;
        EXPECT_EQ(label->accessibleName(), c.text);
    }
}

TEST(StatusLabel, SpinnersTurnOnlyWhileAnimationsAreOn) {
    const auto palette = testing::light_palette();
    const model::look::Mark spinner{model::look::Mark::Kind::spinner, "loader-circle", Field::muted};
    pieces::MarkLabel turning(spinner, palette, 12);
    EXPECT_TRUE(turning.spinning());
    // The switch holds for the whole process, so it is turned on again as soon as the label is
    // built. The label stays still even after that, which shows that the choice is made at
    // construction.
    look::set_enabled(false);
    pieces::MarkLabel still(spinner, palette, 12);
    look::set_enabled(true);
    EXPECT_FALSE(still.spinning());
    // A spinner that does not turn must still draw its icon.
    EXPECT_FALSE(still.grab().isNull());
}

TEST(StepRow, NamesItselfAndCutsLongTextWithAnEllipsis) {
    const auto palette = testing::light_palette();
    QWidget parent;
    const api::ActivityStep step{"tool", "Reading a very long file name that does not fit in the row at all",
                                 "failed"};
    // The object name joins the group and the index, as in "step-kept-a1-3", so rows of different
    // groups can share a parent without a clash. The "failed" state gives both the description and
    // the red x.
    QWidget* row = pieces::step_row("kept-a1", 3, step, "+2m 5s", palette, &parent);
    EXPECT_EQ(row->objectName(), "step-kept-a1-3");
    EXPECT_EQ(row->accessibleName(), QString::fromStdString(step.text));
    EXPECT_EQ(row->accessibleDescription(), "failed");
    auto* mark = child<pieces::MarkLabel>(*row, "step-mark");
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->mark(), (model::look::Mark{model::look::Mark::Kind::icon, "x", Field::red}));
    auto* offset = child<QLabel>(*row, "step-offset");
    ASSERT_NE(offset, nullptr);
    EXPECT_EQ(offset->text(), "+2m 5s");
    row->resize(220, 24);
    // The row is never shown, so no event would lay it out; activating the layout by hand gives
    // the children their geometry at 220 pixels.
    row->layout()->activate();
    auto* text = child<pieces::ElidedLabel>(*row, "step-text");
    ASSERT_NE(text, nullptr);
    // Only the drawn text is cut and ends in the ellipsis character; the accessible name checked
    // above keeps the whole sentence.
    EXPECT_TRUE(text->shown().endsWith(QChar(0x2026))) << text->shown().toStdString();
    EXPECT_LE(offset->geometry().right(), row->width()); // the offset stays in view

    // Without an offset the row has no offset label at all, not an empty one.
    QWidget* live = pieces::step_row("live", 0, {"note", "Thinking", "done"}, std::nullopt, palette, &parent);
    EXPECT_EQ(live->objectName(), "step-live-0");
    EXPECT_EQ(child<QLabel>(*live, "step-offset"), nullptr);
}

TEST(SetupPieces, NotesAndStepsCarryTheirIdsLabelsAndColours) {
    const auto palette = testing::light_palette();
    QWidget parent;
    // A note's object name is its own text, so two notes with the same words share a name, and a
    // search by name cannot tell them apart.
    QLabel* one = pieces::setup_note(palette, "Speech stays on this computer.", &parent);
    QLabel* two = pieces::setup_note(palette, "Speech stays on this computer.", &parent);
    EXPECT_EQ(one->objectName(), two->objectName());
    EXPECT_EQ(one->objectName(), "Speech stays on this computer.");
    EXPECT_EQ(one->accessibleName(), one->text());
    EXPECT_EQ(one->styleSheet(), colour_rule(palette, Field::muted));

    struct Case {
        model::setup::State state;
        const char* mark;
        Field mark_colour;
        Field detail_colour;
    };
    // The state colours the mark each time, but the detail line turns red only when the step needs
    // attention; in the other states it keeps the normal text colour.
    const Case cases[] = {
        {model::setup::State::done, "\u2713", Field::success, Field::foreground},
        {model::setup::State::not_yet, "\u2022", Field::warning, Field::foreground},
        {model::setup::State::needs_attention, "!", Field::red, Field::red},
        {model::setup::State::optional, "\u2013", Field::muted, Field::foreground},
    };
    for (const auto& c : cases) {
        QWidget* step =
            pieces::setup_step(palette, "speech", "Speech model", {"Ready", c.state}, {}, &parent);
        EXPECT_EQ(step->objectName(), "speech");
        auto* mark = child<QLabel>(*step, "speech-mark");
        auto* detail = child<QLabel>(*step, "speech-line");
        ASSERT_NE(mark, nullptr);
        ASSERT_NE(detail, nullptr);
        EXPECT_EQ(mark->text(), QString::fromUtf8(c.mark));
        // Only the start is compared, which leaves room for further rules after the mark's colour.
        // The detail line must carry its colour rule and nothing else.
        EXPECT_TRUE(mark->styleSheet().startsWith(colour_rule(palette, c.mark_colour))) << c.mark;
        EXPECT_EQ(mark->accessibleName(),
                  QString::fromStdString(model::setup::mark_label("Speech model", c.state)));
        EXPECT_EQ(detail->styleSheet(), colour_rule(palette, c.detail_colour)) << c.mark;
        // Deleting the step also takes it off the parent, so steps with the same names do not pile
        // up there.
        delete step;
    }

    auto* button = new QPushButton("Connect an agent");
    QWidget* with_button =
        pieces::setup_step(palette, "agent", "Agent", {"", model::setup::State::not_yet}, {button}, &parent);
    auto* detail = child<QLabel>(*with_button, "agent-line");
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->text(), ""); // an empty detail still has its line
    auto* body = child<QWidget>(*with_button, "agent-body");
    ASSERT_NE(body, nullptr);
    // The title is at index 0 and the detail line at 1, even when that line is empty, so the first
    // button lands at 2.
    EXPECT_EQ(body->layout()->indexOf(button), 2); // after the title and the detail line
    QWidget* without =
        pieces::setup_step(palette, "relay", "Relay", {"Off", model::setup::State::optional}, {}, &parent);
    auto* plain = child<QWidget>(*without, "relay-body");
    EXPECT_EQ(plain->layout()->count(), 2); // ends with the detail line
}

TEST(ApprovalPieces, OneButtonPerOfferedChoiceHandsBackTheApprovalAndTheChoice) {
    const auto palette = testing::light_palette();
    QWidget parent;
    api::PendingApproval approval;
    approval.id = "ap1";
    approval.what = "rm -rf build";
    // "later" is not a choice the buttons know: five are offered and four are made. The others
    // keep the order they were offered in, which the indices below rely on.
    approval.choices = {"deny", "once", "later", "session", "always"};
    approval.recent = {"Reading the Makefile", "Running the tests"};
    std::vector<std::pair<std::string, std::string>> clicks;
    const auto made = pieces::approval_buttons(
        approval,
        [&](const api::PendingApproval& a, api::ApprovalChoice c) {
            clicks.emplace_back(a.what, api::to_string(c));
        },
        &parent);
    ASSERT_EQ(made.size(), 4U);
    EXPECT_EQ(made[0]->objectName(), "approval-deny-ap1");
    EXPECT_EQ(made[0]->text(), "Deny");
    EXPECT_TRUE(made[0]->property("outline").toBool());
    EXPECT_EQ(made[1]->text(), "Approve once");
    EXPECT_TRUE(made[1]->property("primary").toBool());
    EXPECT_EQ(made[2]->text(), "Allow for this session");
    EXPECT_TRUE(made[2]->property("ghost").toBool());
    EXPECT_EQ(made[3]->objectName(), "approval-always-ap1");
    // The handler must still receive "rm -rf build", so the buttons need their own copy of the
    // approval. If they referred to the caller's object, a click would approve something other
    // than what the card showed.
    approval.what = "changed after the card was built";
    QTest::mouseClick(made[1], Qt::LeftButton);
    QTest::mouseClick(made[3], Qt::LeftButton);
    EXPECT_EQ(clicks, (std::vector<std::pair<std::string, std::string>>{{"rm -rf build", "once"},
                                                                        {"rm -rf build", "always"}}));
    QWidget* recent = pieces::approval_recent(approval, palette, &parent);
    const auto lines = recent->findChildren<QLabel*>();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0]->text(), QString::fromUtf8("\u00B7 Reading the Makefile"));
    approval.choices.clear();
    // The empty handler does no harm here, because without choices there is no button to call it.
    EXPECT_TRUE(pieces::approval_buttons(approval, {}, &parent).empty());
}

TEST(WithTimeline, TheWrapperCarriesTheCapturesJourneyAsItsTooltip) {
    QWidget parent;
    api::Capture capture;
    capture.id = "a1";
    capture.started_at = "2026-03-05T20:07:00Z";
    capture.device = "Apple Watch";
    capture.route = api::CaptureRoute::relay;
    // The fixed moment is 23 minutes after the recording began, and the en_US locale gives the
    // 12-hour form: 20:07 becomes "8:07 PM".
    const model::thread::Now now{*varnel::time::parse_rfc3339("2026-03-05T20:30:00Z"), nullptr, "en_US"};
    QWidget* mark = pieces::with_timeline("route-a1", true, "Route", capture, now, new QLabel("·"), &parent);
    EXPECT_EQ(mark->objectName(), "route-a1");
    // The first line is built from the start time and the device, the second from the route.
    EXPECT_EQ(mark->toolTip(), "Recorded 8:07 PM on Apple Watch\nCame in through the relay");
    EXPECT_EQ(mark->accessibleName(), "Route");
    EXPECT_EQ(mark->property("accessibleRole").toString(), "image");
}

} // namespace
} // namespace varnel_desktop::view::pieces
