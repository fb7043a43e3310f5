/*
 * Assembles the status label, the step row and the timeline wrapper as plain widgets around a
 * margin-free horizontal layout. Marks and wording come from the model functions; the code here
 * only sizes, colours and names them. The results hold no link to the records they were built
 * from, so a change in status or time shows only when they are built again.
 */
#include "view/pieces/status_pieces.hpp"

#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/model/thread/steps.hpp"
#include "view/model/thread/timeline.hpp"
#include "view/pieces/elided_label.hpp"
#include "view/pieces/mark_label.hpp"

#include <QHBoxLayout>

namespace varnel_desktop::view::pieces {

namespace {

// Installs the layout on `widget`. The margins are zeroed so that a row nested in another adds no
// space of its own.
QHBoxLayout* row_layout(QWidget* widget, int spacing) {
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignVCenter);
    return layout;
}

} // namespace

QWidget* status_label(const model::sidebar::RowStatus& status, const model::look::Palette& palette,
                      varnel::time::Clock::time_point now, QWidget* parent) {
    // Mark, text and colour are all taken from this one label, worked out for `now`, so they can't
    // disagree with each other.
    const model::sidebar::Label label = model::sidebar::label(status, now);
    auto* group = new QWidget(parent);
    group->setObjectName(QStringLiteral("status-label"));
    auto* layout = row_layout(group, look::rem_px(0.25));
    const int size = look::rem_px(0.75);
    auto* mark = new MarkLabel(label.mark, palette, size, group);
    mark->setObjectName(QStringLiteral("status-mark"));
    auto* text = new QLabel(look::qs(label.text), group);
    text->setObjectName(QStringLiteral("status-text"));
    QFont font = text->font();
    font.setPixelSize(size);
    text->setFont(font);
    text->setStyleSheet(look::text_colour(look::text_qcolor(palette, label.mark.colour)));
    layout->addWidget(mark);
    layout->addWidget(text);
    // The group carries the text too, so assistive tools can name the status without looking into
    // its children.
    group->setAccessibleName(look::qs(label.text));
    return group;
}

// The row is found by the id made from `prefix` and `index`, so the pair must be unique within a
// window. The status word goes into the accessible description, as on screen only the mark conveys
// it.
QWidget* step_row(std::string_view prefix, std::size_t index, const api::ActivityStep& step,
                  const std::optional<std::string>& offset, const model::look::Palette& palette,
                  QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(look::qs(model::thread::row_id(prefix, index)));
    row->setAccessibleName(look::qs(step.text));
    row->setAccessibleDescription(look::qs(step.status.word()));
    auto* layout = row_layout(row, look::rem_px(0.5));
    const int size = look::rem_px(0.875);
    auto* mark = new MarkLabel(model::thread::mark(step), palette, size, row);
    mark->setObjectName(QStringLiteral("step-mark"));
    layout->addWidget(mark);
    auto* text = new ElidedLabel(look::qs(step.text), row);
    text->setObjectName(QStringLiteral("step-text"));
    QFont font = text->font();
    font.setPixelSize(look::rem_px(0.8125));
    text->setFont(font);
    // The stretch of 1 gives the text all the spare width, which pushes the offset to the right
    // edge; mark and offset have stretch 0.
    layout->addWidget(text, 1);
    // No offset means no label at all, so the text runs to the row's end. An offset that is
    // present but empty would still add one.
    if (offset) {
        auto* at = new QLabel(look::qs(*offset), row);
        at->setObjectName(QStringLiteral("step-offset"));
        at->setFont(font);
        at->setStyleSheet(look::text_colour(look::text_qcolor(palette, model::look::Field::muted)));
        layout->addWidget(at);
    }
    return row;
}

// Hover text and accessible name sit on the wrapper, so `child` needs no change of its own. The
// timeline is written out once for `now` and doesn't age while the widget lives.
QWidget* with_timeline(const QString& id, bool image, const QString& label, const api::Capture& capture,
                       const model::thread::Now& now, QWidget* child, QWidget* parent) {
    auto* wrapper = new QWidget(parent);
    wrapper->setObjectName(id);
    wrapper->setToolTip(look::qs(model::thread::timeline(capture, now)));
    wrapper->setAccessibleName(label);
    wrapper->setProperty("accessibleRole", image ? QStringLiteral("image") : QStringLiteral("static text"));
    auto* layout = row_layout(wrapper, 0);
    // Takes the child over from whatever parent it had: from here on it is deleted with the
    // wrapper.
    child->setParent(wrapper);
    layout->addWidget(child);
    return wrapper;
}

} // namespace varnel_desktop::view::pieces
