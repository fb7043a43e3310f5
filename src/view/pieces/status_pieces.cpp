#include "view/pieces/status_pieces.hpp"

#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/model/thread/steps.hpp"
#include "view/model/thread/timeline.hpp"
#include "view/pieces/elided_label.hpp"
#include "view/pieces/mark_label.hpp"

#include <QHBoxLayout>

namespace varnel_desktop::view {

namespace {

QHBoxLayout* row_layout(QWidget* widget, int spacing) {
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignVCenter);
    return layout;
}

} // namespace

QWidget* status_label(const row_status::RowStatus& status, const chrome::Palette& palette,
                      varnel::time::Clock::time_point now, QWidget* parent) {
    const row_status::Label label = row_status::label(status, now);
    auto* group = new QWidget(parent);
    group->setObjectName(QStringLiteral("status-label"));
    auto* layout = row_layout(group, chrome::rem_px(0.25));
    const int size = chrome::rem_px(0.75);
    auto* mark = new MarkLabel(label.mark, palette, size, group);
    mark->setObjectName(QStringLiteral("status-mark"));
    auto* text = new QLabel(qs(label.text), group);
    text->setObjectName(QStringLiteral("status-text"));
    QFont font = text->font();
    font.setPixelSize(size);
    text->setFont(font);
    text->setStyleSheet(chrome::text_colour(chrome::qcolor(palette, label.mark.colour)));
    layout->addWidget(mark);
    layout->addWidget(text);
    group->setAccessibleName(qs(label.text));
    return group;
}

QWidget* step_row(std::string_view prefix, std::size_t index, const api::ActivityStep& step,
                  const std::optional<std::string>& offset, const chrome::Palette& palette, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(qs(steps::row_id(prefix, index)));
    row->setAccessibleName(qs(step.text));
    row->setAccessibleDescription(qs(step.status));
    auto* layout = row_layout(row, chrome::rem_px(0.5));
    const int size = chrome::rem_px(0.875);
    auto* mark = new MarkLabel(steps::mark(step), palette, size, row);
    mark->setObjectName(QStringLiteral("step-mark"));
    layout->addWidget(mark);
    auto* text = new ElidedLabel(qs(step.text), row);
    text->setObjectName(QStringLiteral("step-text"));
    QFont font = text->font();
    font.setPixelSize(chrome::rem_px(0.8125));
    text->setFont(font);
    layout->addWidget(text, 1);
    if (offset) {
        auto* at = new QLabel(qs(*offset), row);
        at->setObjectName(QStringLiteral("step-offset"));
        at->setFont(font);
        at->setStyleSheet(chrome::text_colour(chrome::qcolor(palette, chrome::Field::muted)));
        layout->addWidget(at);
    }
    return row;
}

QWidget* with_timeline(const QString& id, bool image, const QString& label, const api::Capture& capture,
                       const format::Now& now, QWidget* child, QWidget* parent) {
    auto* wrapper = new QWidget(parent);
    wrapper->setObjectName(id);
    wrapper->setToolTip(qs(timeline::timeline(capture, now)));
    wrapper->setAccessibleName(label);
    wrapper->setProperty("accessibleRole", image ? QStringLiteral("image") : QStringLiteral("static text"));
    auto* layout = row_layout(wrapper, 0);
    child->setParent(wrapper);
    layout->addWidget(child);
    return wrapper;
}

} // namespace varnel_desktop::view
