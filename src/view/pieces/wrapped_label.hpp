#pragma once
// A label whose text wraps onto as many lines as its width needs. Layouts ask a wrapped label its height for
// a width many times while they settle (every level of a nested layout, the scroll area around it), and a
// plain QLabel lays its whole text out again for each question; this one keeps the last few answers for as
// long as its text, font and margins stay the same.

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <array>
#include <cstddef>
#include <limits>

namespace varnel_desktop::view::pieces {

class WrappedLabel final : public QLabel {
    Q_OBJECT

public:
    explicit WrappedLabel(const QString& text = {}, QWidget* parent = nullptr);

    int heightForWidth(int width) const override;

private:
    // What the height for a width depends on besides the width.
    struct Source {
        QString text;
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        int frame = 0;
        Qt::Alignment alignment;
        Qt::TextFormat format = Qt::PlainText;
        bool wraps = true;
        bool operator==(const Source&) const = default;
    };
    static constexpr int unasked = std::numeric_limits<int>::min();
    struct Answer {
        int width = unasked;
        int height = 0;
    };

    // Forgets every kept answer when what they were worked out from has changed.
    void follow_source() const;

    mutable Source answered_for_;
    mutable std::array<Answer, 4> answers_;
    mutable std::size_t next_ = 0;
};

} // namespace varnel_desktop::view::pieces
