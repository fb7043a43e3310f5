#pragma once
// The main window's content. For now it is the frame the later views fill: a sidebar beside the
// conversation area, and the Settings screen shown in place of both. Its state is plain data the window
// entry points and the actions change.

#include "prefs/global.hpp"

#include <QWidget>

class QStackedWidget;

namespace varnel_desktop::view {

struct RootState {
    bool new_thread = false;
    bool settings_open = false;
    bool setup_shown = false;
    bool setup_on_request = false;
    bool sidebar_hidden = false;
    float sidebar_width = 300;

    friend bool operator==(const RootState&, const RootState&) = default;
};

class RootView final : public QWidget {
    Q_OBJECT

public:
    RootView(prefs::Global& prefs, QWidget* parent = nullptr);

    const RootState& state() const { return state_; }

    void start_new_thread();
    void open_settings();
    void close_settings();
    void show_setup();
    // Shows or hides the sidebar and stores that (and its width) in the preferences.
    void toggle_sidebar();

private:
    void refresh();

    prefs::Global* prefs_;
    RootState state_;
    QWidget* sidebar_ = nullptr;
    QWidget* conversation_ = nullptr;
    QWidget* settings_ = nullptr;
    QStackedWidget* screens_ = nullptr;
    QWidget* focus_before_settings_ = nullptr;
};

} // namespace varnel_desktop::view
