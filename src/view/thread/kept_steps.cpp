/*
 * Builds the whole disclosure in its constructor from the values it is given, and has no way to
 * update it: a change of state or of fetched steps takes a new widget. A click on the header is
 * only passed on as a signal, and whoever owns the widget decides whether it opens. When open, the
 * body shows either one line saying why there are no steps, or the steps followed by the reply.
 */
#include "view/thread/kept_steps.hpp"

#include "view/look/assets.hpp"
#include "view/look/chrome.hpp"
#include "view/model/thread/turn.hpp"
#include "view/pieces/piece_kit.hpp"
#include "view/pieces/status_pieces.hpp"

#include <QToolButton>
#include <QVBoxLayout>

namespace varnel_desktop::view::thread {

namespace {

using model::look::Field;

QToolButton* header(const api::Capture& capture, bool open, const model::look::Palette& palette,
                    QWidget* parent) {
    const QString title = look::qs(model::thread::kept_title(capture));
    auto* button = new QToolButton(parent);
    button->setObjectName(look::qs("steps-" + capture.id));
    button->setText(title);
    button->setAccessibleName(title);
    // The chevron alone shows whether the steps are open, so the same fact is given in words for
    // screen readers.
    button->setAccessibleDescription(open ? QStringLiteral("open") : QStringLiteral("closed"));
    button->setIcon(look::icon(model::look::icon_path(open ? "chevron-down" : "chevron-right")));
    button->setIconSize({look::rem_px(0.75), look::rem_px(0.75)});
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCursor(Qt::PointingHandCursor);
    pieces::set_size(button, 0.75);
    // Both values are filled in by one arg call, which replaces them in a single pass, so nothing
    // inside the first can be taken for a placeholder. The colour comes as a whole declaration and
    // is put in as it stands.
    button->setStyleSheet(QStringLiteral("QToolButton { %1 background: transparent; border: none;"
                                         " border-radius: 4px; padding: 2px 4px; }"
                                         " QToolButton:hover { background: %2; }")
                              .arg(look::text_colour(look::text_qcolor(palette, Field::muted)),
                                   look::qcolor(palette, Field::secondary).name(QColor::HexArgb)));
    return button;
}

} // namespace

KeptSteps::KeptSteps(const api::Capture& capture, bool open, const std::optional<model::thread::Kept>& kept,
                     const model::look::Palette& palette, QWidget* parent)
    : QWidget(parent) {
    setObjectName(look::qs("kept-steps-" + capture.id));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* head = header(capture, open, palette, this);
    connect(head, &QToolButton::clicked, this, &KeptSteps::toggled);
    // Aligned left, the button keeps its own width, so a click in the empty space beside it does
    // nothing.
    column->addWidget(head, 0, Qt::AlignLeft);
    // When closed, no body is built and `kept` is not looked at.
    if (open) {
        column->addWidget(body(capture, kept, palette));
    }
}

// The cases are tested in an order that matters: `kept` is read only after the first test has
// shown that it holds a value, and its activity only once loading and failure are ruled out.
QWidget* KeptSteps::body(const api::Capture& capture, const std::optional<model::thread::Kept>& kept,
                         const model::look::Palette& palette) {
    auto* body = new QWidget(this);
    // Used as the object name and again in the selector below, which keeps the left border on the
    // body and off the labels inside it.
    const QString id = look::qs("kept-body-" + capture.id);
    body->setObjectName(id);
    body->setAttribute(Qt::WA_StyledBackground);
    body->setStyleSheet(QStringLiteral("#%1 { border-left: 2px solid %2; }")
                            .arg(id, look::qcolor(palette, Field::border).name(QColor::HexArgb)));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(10, 2, 0, 2);
    column->setSpacing(4);
    // Each path through the function adds at most one such line, so the shared object name occurs
    // at most once in a body.
    const auto line = [&](const QString& text, Field colour) {
        auto* label = pieces::text(palette, text, 0.75, colour, body);
        label->setObjectName(look::qs("kept-text-" + capture.id));
        column->addWidget(label);
    };
    // An open body whose fetch has not started reads the same as one still loading.
    if (!kept || kept->state == model::thread::Kept::State::Loading) {
        line(QStringLiteral("Loading\u2026"), Field::muted);
        return body;
    }
    if (kept->state == model::thread::Kept::State::Failed) {
        line(QStringLiteral("Couldn't get it from the computer"), Field::muted);
        return body;
    }
    // Worked out before the test for emptiness, because a turn with a reply but no steps still has
    // something to show.
    const auto reply = model::thread::kept_reply(kept->activity);
    if (kept->activity.steps.empty() && !reply) {
        line(look::qs(model::thread::nothing_kept(capture)), Field::muted);
        return body;
    }
    const std::string prefix = model::thread::kept_prefix(capture.id);
    // The index goes to each row along with the capture's prefix, so rows are told apart by
    // position within the turn.
    for (std::size_t i = 0; i < kept->activity.steps.size(); ++i) {
        const api::KeptStep& step = kept->activity.steps[i];
        column->addWidget(pieces::step_row(
            prefix, i, step.step, model::thread::offset(capture.dispatched_at, step.at), palette, body));
    }
    // The reply comes after the steps and in the foreground colour, unlike the muted lines above
    // that stand in for missing content.
    if (reply) {
        line(look::qs(*reply), Field::foreground);
    }
    return body;
}

} // namespace varnel_desktop::view::thread
