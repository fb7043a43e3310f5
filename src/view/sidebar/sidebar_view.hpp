#pragma once
// The sidebar column: the product name with the feed's connection status, the New thread and Settings
// buttons, the thread list ("conversations") and the switch between the active and the archived threads.
// It shows the root view's state and reports the user's clicks; it decides nothing itself.
//
// Usage:
//     auto* sidebar = new SidebarView(animations_clock, parent);
//     sidebar->show_state(state, palette, theme, now);
//     connect(sidebar, &SidebarView::row_clicked, root, …);

#include "view/look/theme.hpp"
#include "view/model/state/varnel.hpp"
#include "view/sidebar/thread_list.hpp"

#include <QWidget>

class QLabel;
class QToolButton;

namespace varnel_desktop::view::pieces {
class ElidedLabel;
} // namespace varnel_desktop::view::pieces

namespace varnel_desktop::view::sidebar {

class SidebarView final : public QWidget {
    Q_OBJECT

public:
    explicit SidebarView(std::function<model::sidebar::Animations::Clock::time_point()> clock,
                         QWidget* parent = nullptr);

    void show_state(const model::state::Varnel& state, const model::look::Palette& palette,
                    const look::Theme& theme, const model::thread::Now& now);
    ThreadList& list() { return *list_; }

signals:
    void new_thread();
    void open_settings();
    void switch_archived();
    void row_clicked(const QString& id);
    void menu_requested(const QString& id, const QPoint& global);

private:
    QLabel* dot_;
    pieces::ElidedLabel* status_;
    QToolButton* new_thread_;
    QToolButton* settings_;
    ThreadList* list_;
    QToolButton* archived_;
};

} // namespace varnel_desktop::view::sidebar
