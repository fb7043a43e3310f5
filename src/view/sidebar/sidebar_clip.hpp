#pragma once
// The split's first pane, which holds the sidebar. At rest the sidebar fills it and the pane keeps to the
// sidebar's width limits; while the sidebar slides, the pane is as wide as the part shown and the sidebar,
// at its full width, moves under the pane's edge.

#include <QWidget>
#include <optional>

namespace varnel_desktop::view::sidebar {

class SidebarClip final : public QWidget {
    Q_OBJECT

public:
    explicit SidebarClip(QWidget* parent = nullptr);

    void hold(QWidget* sidebar);
    // Shown `shown` pixels of a sidebar `full` pixels wide.
    void slide(int shown, int full);
    // At rest, between the limits.
    void rest(int narrowest, int widest);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QWidget* sidebar_ = nullptr;
    std::optional<int> full_;
};

} // namespace varnel_desktop::view::sidebar
