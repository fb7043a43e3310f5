#pragma once
// The conversation area with a thread's review drawer: the thread alone while no drawer is open; the drawer
// below the thread while the area is narrower than the split threshold (the thread keeping 40 % of the
// height); beside it in a split from the threshold on, the drawer as wide as the stored width allows. The
// arrangement is chosen afresh whenever the area is laid out, and each of those layouts gives the split the
// stored width again. Only a drag of the divider, once it ends, stores a new width; the step controls do not.
//
// Usage:
//     auto* area = new ReviewLayout(thread_pane, {.read = …, .write = …}, parent);
//     area->show_drawer(drawer, edge); // or nullptr to close it
//     area->step(+40);           // a step control of the shown drawer

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QBoxLayout;
class QSplitter;

namespace varnel_desktop::view::handoff {

// The drawer's width as the preferences hold it: none when there are no preferences to read or write.
struct WidthStore {
    std::function<std::optional<float>()> read;
    std::function<void(float)> write;
};

class ReviewLayout final : public QWidget {
    Q_OBJECT

public:
    ReviewLayout(QWidget* source, WidthStore store, QWidget* parent = nullptr);

    // The drawer to show with the thread, or none, with the colour of the line between them. The layout
    // holds every drawer given it; one not shown is hidden, and its owner may delete it at any time. Showing
    // what is shown already lays nothing out again.
    void show_drawer(QWidget* drawer, const QColor& edge);
    [[nodiscard]] QWidget* drawer() const { return drawer_; }
    // Changes the drawer's pane of the split by `step` points; nothing in the other arrangements.
    void step(float step);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void place_split(int width);
    void place_stacked(int width, int height);
    void save_dragged_width();

    QWidget* source_box_;
    QWidget* drawer_box_;
    QBoxLayout* drawer_column_;
    QWidget* edge_;
    QSplitter* split_;
    QPointer<QWidget> drawer_;
    WidthStore store_;
};

} // namespace varnel_desktop::view::handoff
