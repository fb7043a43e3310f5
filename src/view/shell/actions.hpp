#pragma once
// The app's named actions, one `QAction` each in one registry, its objectName the name ("varnel::Quit").
// Their handlers are the application's, so they work from every screen of the window, and whether or not a
// window is open. The menu bar of each main window is built from the same actions (menus.hpp).

#include <QAction>
#include <QObject>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace varnel_desktop::view::shell {

struct ActionSpec {
    std::string_view name;
    std::string_view text; // the menu item
    std::string_view keys; // Qt's portable key text ("Ctrl+Alt+Q"); empty for none
};

// The shell's twelve actions.
std::span<const ActionSpec> shell_actions();

class Actions final : public QObject {
    Q_OBJECT

public:
    explicit Actions(QObject* parent = nullptr);

    // The action of this name with `handler` on its trigger; made once, on the first call.
    QAction* bind(std::string_view name, std::function<void()> handler);
    // The action of this name; nullptr before it is bound.
    QAction* find(std::string_view name) const;

private:
    std::vector<QAction*> actions_;
};

} // namespace varnel_desktop::view::shell
