#pragma once
// Keeps a header strip as tall as the window's title rows (look::title_row_px) as the application font
// changes while the window is open: the height is measured from the font, once at the start and again
// whenever the font changes, so that larger text is never cut by a strip sized for the old one.
//
// Usage:
//     new TitleRowHeight(header, TitleRowHeight::Fixed);   // owned by the header

#include <QObject>

class QWidget;

namespace varnel_desktop::view::pieces {

class TitleRowHeight final : public QObject {
    Q_OBJECT

public:
    enum Bound { Fixed, AtLeast };

    TitleRowHeight(QWidget* strip, Bound bound);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void measure();

    QWidget* strip_;
    Bound bound_;
};

} // namespace varnel_desktop::view::pieces
