#pragma once
// The sidebar's thread list: a list view over the rows of `sidebar::row`, drawn by a delegate (the open bar,
// the unread dot, the just-left tint, the watch mark, the meta line and the status), with the rows' short
// animations on an injectable clock.
//
// Usage:
//     auto* list = new ThreadList(animations_clock, parent);
//     list->set_rows(rows, palette, theme, now);
//     connect(list, &ThreadList::row_clicked, view, [](const QString& id) { … open it … });

#include "view/look/theme.hpp"
#include "view/model/sidebar/animations.hpp"
#include "view/sidebar/thread_list_model.hpp"
#include "view/sidebar/thread_row_delegate.hpp"

#include <QListView>
#include <QTimer>
#include <string>
#include <vector>

namespace varnel_desktop::view::sidebar {

class ThreadList final : public QListView {
    Q_OBJECT

public:
    explicit ThreadList(std::function<model::sidebar::Animations::Clock::time_point()> clock =
                            model::sidebar::Animations::Clock::now,
                        QWidget* parent = nullptr);

    void set_rows(std::vector<model::sidebar::Row> rows, const model::look::Palette& palette,
                  const look::Theme& theme, varnel::time::Clock::time_point now);
    ThreadListModel& model_rows() { return model_; }
    ThreadRowDelegate& delegate() { return delegate_; }
    model::sidebar::Animations& animations() { return animations_; }
    // Moves the animations one frame (the frame timer calls it; tests call it after moving their clock).
    void tick();

signals:
    void row_clicked(const QString& id);
    // Secondary click on a row that is not leaving.
    void menu_requested(const QString& id, const QPoint& global);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Enter, Return and Space open the current row; the arrows, Home and End move it (the list's own keys).
    void keyPressEvent(QKeyEvent* event) override;

private:
    void keep_drawn_keys();
    // The current row goes to the open thread whenever another thread is opened, and is left where the
    // keys put it otherwise.
    void follow_open_row();

    model::sidebar::Animations animations_;
    ThreadListModel model_;
    ThreadRowDelegate delegate_;
    QTimer frames_;
    std::string followed_open_;
};

} // namespace varnel_desktop::view::sidebar
