#include "view/pieces/wrapped_label.hpp"

#include <algorithm>

namespace varnel_desktop::view::pieces {

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
}

void WrappedLabel::follow_source() const {
    // Polished first, as QLabel's own sizes are: the style may still change the font or the margins.
    ensurePolished();
    Source now{text(),       font(),      contentsMargins(), margin(),  indent(),
               frameWidth(), alignment(), textFormat(),      wordWrap()};
    if (now != answered_for_) {
        answered_for_ = std::move(now);
        answers_.fill({});
    }
}

int WrappedLabel::heightForWidth(int width) const {
    follow_source();
    const auto kept = std::ranges::find(answers_, width, &Answer::width);
    if (kept != answers_.end()) {
        return kept->height;
    }
    const int height = QLabel::heightForWidth(width);
    answers_[next_] = {width, height};
    next_ = (next_ + 1) % answers_.size();
    return height;
}

} // namespace varnel_desktop::view::pieces
