#pragma once
// The About page's update row: what the background agent's updater is doing, in small type across the free
// width, then Install (only while a newer version is available) and Check for updates. A click only asks:
// the row changes when the agent publishes its next update state and the row is shown that.
//
// Usage:
//     auto* row = new UpdateRowView(group);
//     connect(row, &UpdateRowView::check_requested, … send CheckForUpdates …);
//     row->show_row(model::settings::update_row(state.update, this_version, prefs.auto_update), colour);

#include "view/model/settings/update_row.hpp"

#include <QColor>
#include <QWidget>

class QLabel;
class QPushButton;

namespace varnel_desktop::view::settings {

class UpdateRowView final : public QWidget {
    Q_OBJECT

public:
    explicit UpdateRowView(QWidget* parent = nullptr);

    // The row's text in `colour`, its buttons as the row says; the widgets stay, so a focused button keeps
    // the focus.
    void show_row(const model::settings::UpdateRow& row, const QColor& colour);

signals:
    void install_requested();
    void check_requested();

private:
    QLabel* status_ = nullptr;
    QPushButton* install_ = nullptr;
    QPushButton* check_ = nullptr;
};

} // namespace varnel_desktop::view::settings
