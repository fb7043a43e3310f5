#pragma once
// The review drawer of one thread: a header with Refresh, close and the two width steps, a scrolling body
// (the error line, the T3 connections, then the receipt, a status line, the brief's preview or the form) and
// a footer with Cancel/Close and at most one action. Every render first brings the panel's choices up to
// date, then brings the widgets, made once, in line with what `drawer_view` says. The drawer runs the
// panel's requests in the background, one place per kind, and redraws when each comes back.
//
// Usage:
//     auto* drawer = new ReviewDrawer(thread_id, server, palette, parent);
//     connect(drawer, &ReviewDrawer::close_requested, this, [this] { … });
//     connect(drawer, &ReviewDrawer::step_requested, this, [this](float step) { … });

#include "view/handoff/drawer_calls.hpp"
#include "view/handoff/tints.hpp"
#include "view/link/server_link.hpp"
#include "view/model/handoff/drawer_view.hpp"
#include "view/model/handoff/panel.hpp"
#include "view/model/look/palette.hpp"

#include <QWidget>
#include <string>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace varnel_desktop::view::handoff {

class ConnectionsBlock;
class ReviewForm;

class ReviewDrawer final : public QWidget {
    Q_OBJECT

public:
    // Starts loading the thread's draft at once (then the connection list).
    ReviewDrawer(std::string conversation_id, link::ServerLink server, const model::look::Palette& palette,
                 QWidget* parent = nullptr);
    // The same, its requests answered by `calls`.
    ReviewDrawer(std::string conversation_id, link::ServerLink server, const model::look::Palette& palette,
                 DrawerCalls calls, QWidget* parent = nullptr);

    // The draft again (the drawer reopened on its thread).
    void load();
    void hide_connection_form();
    // Recolours the drawer when the theme has changed (the window asks at each of its redraws).
    void show_palette(const model::look::Palette& palette);
    [[nodiscard]] const model::handoff::Panel& panel() const { return panel_; }

signals:
    // The dismiss icon, Cancel/Close, or Escape inside the drawer.
    void close_requested();
    // The width steps: −40 or +40 points.
    void step_requested(float step);

private:
    QWidget* make_header();
    QWidget* make_body();
    QWidget* make_footer();
    void connect_form();

    void render();
    void show_body(const model::handoff::DrawerView& view);
    void show_footer(const model::handoff::DrawerFooter& footer);
    void close_drawer();
    void escape();

    // The requests, each kind in one place (review_drawer_requests.cpp).
    void run_load();
    void run_load_connections();
    void run_remember(std::string target_id);
    void run_submit();
    void run_copy();
    void run_change(model::handoff::connections::ConnectionAction action);
    void open_receipt();

    model::handoff::Panel panel_;
    DrawerCalls calls_;
    model::look::Palette palette_;
    Tints tints_;

    QPushButton* refresh_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QLabel* error_ = nullptr;
    ConnectionsBlock* connections_ = nullptr;
    QLabel* receipt_heading_ = nullptr;
    QLabel* receipt_status_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* preview_ = nullptr;
    QLabel* preview_title_ = nullptr;
    ReviewForm* form_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* open_ = nullptr;
};

} // namespace varnel_desktop::view::handoff
