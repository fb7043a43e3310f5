/*
 * Measures and paints the list's rows and shows the watch mark's tooltip. sizeHint gives a row's
 * height, which shrinks while the row leaves, and paint draws the row at its natural height,
 * clipped to what is left. Both paint and helpEvent get their rectangles from row_geometry, so the
 * tooltip answers exactly where the mark is drawn. Fade progress comes from the animations object
 * shared with the list, and colours come from set_look, which has to run before the first paint.
 */
#include "view/sidebar/thread_row_delegate.hpp"

#include "view/look/appearance.hpp"
#include "view/look/chrome.hpp"
#include "view/look/motion.hpp"
#include "view/look/qt_text.hpp"
#include "view/model/sidebar/row_status.hpp"
#include "view/pieces/focus_ring.hpp"
#include "view/sidebar/thread_list_model.hpp"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>

namespace varnel_desktop::view::sidebar {

namespace {

// The row's padding grows with its text (10, 8 and 3 px with a 16 px rem).
int pad_x() {
    return look::rem_px(0.625);
}
int pad_y() {
    return look::rem_px(0.5);
}
int line_gap() {
    return look::rem_px(0.1875);
}
constexpr int dot_size = 8;
constexpr int dot_gap = 6;
constexpr int watch_gap = 4;
constexpr int status_gap = 8;
constexpr int mark_gap = 4; // between a status's mark and its word

// Scales the alpha the colour already has instead of replacing it: an alpha of 0.5 with a share of
// 0.25 gives 0.125.
QColor with_alpha(QColor colour, double share) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * share));
    return colour;
}

} // namespace

// QRect's right() is the last pixel inside, hence the +1 and -1 below. With a 16 px rem, a row 220
// wide at x 0 has an inner area from 10 to 209. A dot then covers 10 to 17 and the title starts at
// 17 + 1 + 6 = 24. Parts the row does not have keep an empty rectangle.
RowGeometry row_geometry(const QRect& row, const model::sidebar::Row& data, const QFontMetrics& title,
                         const QFontMetrics& meta, int status_width) {
    RowGeometry at;
    const QRect inner = row.adjusted(pad_x(), pad_y(), -pad_x(), -pad_y());
    at.bar = QRect(row.left() + 2, inner.top(), 3, inner.height());
    int title_left = inner.left();
    const int title_top = inner.top();
    if (data.unread) {
        at.dot = QRect(inner.left(), title_top + (title.height() - dot_size) / 2, dot_size, dot_size);
        title_left = at.dot.right() + 1 + dot_gap;
    }
    at.title = QRect(QPoint(title_left, title_top), QPoint(inner.right(), title_top + title.height() - 1));
    const int meta_top = title_top + title.height() + line_gap();
    int meta_left = inner.left();
    const int icon = meta.height() - 2;
    if (data.on_watch) {
        at.watch = QRect(inner.left(), meta_top + (meta.height() - icon) / 2, icon, icon);
        meta_left = at.watch.right() + 1 + watch_gap;
    }
    int meta_right = inner.right();
    if (data.status) {
        // The status gets at most half the inner width, which leaves room for the meta line; the
        // max with 0 covers a row narrower than its padding. With 200 inside, a status of 130 is
        // cut to 100.
        const int width = std::min(status_width, std::max(inner.width() / 2, 0));
        at.status = QRect(inner.right() - width + 1, meta_top, width, meta.height());
        meta_right = at.status.left() - status_gap;
    }
    // When the status leaves no room, the right edge stops one pixel before the left one, which is
    // a width of 0 and not a negative one.
    at.meta = QRect(QPoint(meta_left, meta_top),
                    QPoint(std::max(meta_right, meta_left - 1), meta_top + meta.height() - 1));
    return at;
}

ThreadRowDelegate::ThreadRowDelegate(model::sidebar::Animations& animations, QObject* parent)
    : QStyledItemDelegate(parent), animations_(&animations) {}

void ThreadRowDelegate::set_look(const model::look::Palette& palette, const look::Theme& theme,
                                 varnel::time::Clock::time_point now) {
    palette_ = palette;
    accent_ = look::colour_of(theme, "sidebar.accent.background");
    ring_ = look::qcolor(palette.ring);
    // The focus ring can lie on the plain sidebar or on the accent of an open or hovered row, so
    // both backgrounds are passed.
    focus_ = pieces::focus_colour(ring_, {look::colour_of(theme, "sidebar.background"), accent_});
    foreground_ = look::colour_of(theme, "sidebar.foreground");
    now_ = now;
}

QFont ThreadRowDelegate::title_font(const QFont& base, bool unread) const {
    QFont font = base;
    font.setPixelSize(look::rem_px(0.875));
    font.setWeight(unread ? QFont::DemiBold : QFont::Normal);
    return font;
}

QFont ThreadRowDelegate::meta_font(const QFont& base) const {
    QFont font = base;
    font.setPixelSize(look::rem_px(0.75));
    return font;
}

// Measured with the heavier unread title whether or not the row is unread, so reading a thread
// does not change its row's height.
int ThreadRowDelegate::natural_height() const {
    const QFont base;
    return pad_y() * 2 + QFontMetrics(title_font(base, true)).height() + line_gap() +
           QFontMetrics(meta_font(base)).height();
}

double ThreadRowDelegate::tint_progress(const model::sidebar::Row& row) const {
    // A row without the tint counts as finished and its key is not looked up.
    return row.left ? animations_->progress(row.left_key, left_fade) : 1.0;
}

double ThreadRowDelegate::leave_progress(const model::sidebar::Row& row) const {
    // The default is the opposite of the tint's: 0 means the row has not begun to leave.
    return row.leaving ? animations_->progress(row.leave_key, leave_fade) : 0.0;
}

// A leaving row keeps its natural height until the falling cap, row_max_height times what is left,
// drops below it; from there it shrinks to 0. The spacing shrinks from the start: at a progress of
// 0.5 both the cap and the spacing are halved, and at 1 the row takes no height.
int ThreadRowDelegate::height_now(const model::sidebar::Row& row) const {
    if (!row.leaving) {
        return natural_height() + row_spacing;
    }
    const double rest = 1.0 - leave_progress(row);
    const double height = std::min<double>(natural_height(), row_max_height * rest);
    return static_cast<int>(std::lround(height + row_spacing * rest));
}

QSize ThreadRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The cast gives null for another model, such as a proxy in between; sizeHint then answers
    // with the natural height, and paint draws nothing.
    const auto* model = qobject_cast<const ThreadListModel*>(index.model());
    const model::sidebar::Row* row = model != nullptr ? model->row_at(index) : nullptr;
    const int height = row != nullptr ? height_now(*row) : natural_height() + row_spacing;
    return {option.rect.width(), height};
}

void ThreadRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const auto* model = qobject_cast<const ThreadListModel*>(index.model());
    const model::sidebar::Row* row = model != nullptr ? model->row_at(index) : nullptr;
    if (row == nullptr) {
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The body below keeps its natural height while a leaving row's rectangle shrinks, so without
    // the clip the row would draw over the next one.
    painter->setClipRect(option.rect);
    const double leaving = leave_progress(*row);
    // Applies to everything painted after it, so the whole row fades together.
    painter->setOpacity(1.0 - leaving);
    // Leaves out 4 pixels on each side and the spacing below, which belongs to the item but is not
    // painted.
    const QRect rect = option.rect.adjusted(4, 0, -4, -row_spacing);
    const QRect body(rect.topLeft(), QSize(rect.width(), natural_height()));
    const bool hovered = (option.state & QStyle::State_MouseOver) != 0;
    if (row->open || hovered) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(accent_);
        painter->drawRoundedRect(body, 6, 6);
    }
    if ((option.state & QStyle::State_HasFocus) != 0) {
        // The keyboard's current row, ringed in the accent as the window's other focus is.
        painter->setPen(QPen(focus_, 2));
        painter->setBrush(Qt::NoBrush);
        // A pen 2 pixels wide straddles its path, so moving the path in by 1 keeps the whole ring
        // inside the body.
        painter->drawRoundedRect(QRectF(body).adjusted(1, 1, -1, -1), 6, 6);
    }
    // The tint lies over the accent and fades out: at a progress of 0.2 its share of the ring
    // colour is 0.25 * 0.8 = 0.2.
    if (const double tint = tint_progress(*row); row->left && tint < 1.0) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(with_alpha(ring_, 0.25 * (1.0 - tint)));
        painter->drawRoundedRect(body, 6, 6);
    }
    // The local name hides the method of the same name, so the call needs this->.
    const QFont title_font = this->title_font(option.font, row->unread);
    const QFont meta_font = this->meta_font(option.font);
    const QFontMetrics title_metrics(title_font);
    const QFontMetrics meta_metrics(meta_font);
    const model::sidebar::Label status =
        row->status ? model::sidebar::label(*row->status, now_) : model::sidebar::Label{};
    // Counts the mark as a square of the line's height, though it is drawn 2 pixels smaller. With
    // a line of 15 and a word of 40 the width is 59, and the word gets 59 - 13 - 4 = 42, so it is
    // not elided unless row_geometry cuts the width.
    const int status_width =
        row->status ? meta_metrics.height() + mark_gap + meta_metrics.horizontalAdvance(look::qs(status.text))
                    : 0;
    const RowGeometry at = row_geometry(body, *row, title_metrics, meta_metrics, status_width);

    if (row->open) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(with_alpha(ring_, 0.8));
        painter->drawRoundedRect(at.bar, 1.5, 1.5);
    }
    if (row->unread) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(ring_);
        painter->drawEllipse(at.dot);
    }
    painter->setFont(title_font);
    painter->setPen(foreground_);
    // The title has a single line, so newlines become spaces before it is measured and elided.
    painter->drawText(
        at.title, Qt::AlignLeft | Qt::AlignVCenter,
        title_metrics.elidedText(look::qs(row->title).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                 Qt::ElideRight, at.title.width()));
    const QColor muted = look::text_qcolor(palette_, model::look::Field::muted);
    // Icons are made for the pixel ratio of the device painted on, which keeps them sharp on a
    // dense screen.
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    if (row->on_watch) {
        painter->drawPixmap(at.watch.topLeft(),
                            look::tinted_icon("watch", look::mark_qcolor(palette_, model::look::Field::muted),
                                              at.watch.width(), ratio));
    }
    painter->setFont(meta_font);
    painter->setPen(muted);
    // Without a time the count stands alone, with no leading space.
    const QString meta = look::qs(row->time).isEmpty()
                             ? look::qs(row->count)
                             : look::qs(row->time) + QLatin1Char(' ') + look::qs(row->count);
    painter->drawText(at.meta, Qt::AlignLeft | Qt::AlignVCenter,
                      meta_metrics.elidedText(meta, Qt::ElideRight, at.meta.width()));
    if (row->status) {
        const QColor colour = look::mark_qcolor(palette_, status.mark.colour);
        const int icon = meta_metrics.height() - 2;
        const QRect mark(at.status.left(), at.status.top() + 1, icon, icon);
        painter->setPen(colour);
        if (status.mark.kind == model::look::Mark::Kind::text) {
            painter->drawText(mark, Qt::AlignCenter, look::qs(status.mark.content));
        } else {
            painter->save();
            // QRect's center() is a whole pixel, and half a pixel more is that pixel's middle: for
            // an icon of 13 at 0 that is 6.5, its exact centre. The icon is then drawn around the
            // new origin, so that it turns in place.
            painter->translate(mark.center() + QPointF(0.5, 0.5));
            if (status.mark.kind == model::look::Mark::Kind::spinner && look::enabled()) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    model::sidebar::Animations::Clock::now().time_since_epoch());
                // One turn a second: 1000 ms times 0.36 is 360 degrees, so 250 ms into a second
                // the spinner stands at 90. The angle comes from the clock and not from a frame
                // count, so late frames do not slow it.
                painter->rotate(static_cast<double>(ms.count() % 1000) * 0.36);
            }
            painter->drawPixmap(QPointF(-icon / 2.0, -icon / 2.0),
                                look::tinted_icon(status.mark.content, colour, icon, ratio));
            painter->restore();
        }
        const QRect word = at.status.adjusted(icon + mark_gap, 0, 0, 0);
        // Mark and word share one colour field, but the word takes its text variant and the mark
        // its mark variant.
        painter->setPen(look::text_qcolor(palette_, status.mark.colour));
        painter->drawText(word, Qt::AlignLeft | Qt::AlignVCenter,
                          meta_metrics.elidedText(look::qs(status.text), Qt::ElideRight, word.width()));
    }
    painter->restore();
}

bool ThreadRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    const auto* model = qobject_cast<const ThreadListModel*>(index.model());
    const model::sidebar::Row* row = model != nullptr ? model->row_at(index) : nullptr;
    // Only a tooltip request on a watched row is handled here; the rest goes to the base class.
    if (event->type() != QEvent::ToolTip || row == nullptr || !row->on_watch) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    // The same body as in paint; a change to one must be made in the other, or the tooltip's place
    // drifts from the mark.
    const QRect rect = option.rect.adjusted(4, 0, -4, -row_spacing);
    const QRect body(rect.topLeft(), QSize(rect.width(), natural_height()));
    // The status width can be 0 because only the watch rectangle is read, and that does not depend
    // on it. The fonts do matter, since the mark sits below the title's height.
    const RowGeometry at = row_geometry(body, *row, QFontMetrics(title_font(option.font, row->unread)),
                                        QFontMetrics(meta_font(option.font)), 0);
    if (at.watch.contains(event->pos())) {
        QToolTip::showText(event->globalPos(), look::qs(model::sidebar::watch_tooltip), view);
        return true;
    }
    // Elsewhere on the row a tooltip still showing from the mark is taken away, and true ends the
    // handling.
    QToolTip::hideText();
    return true;
}

} // namespace varnel_desktop::view::sidebar
