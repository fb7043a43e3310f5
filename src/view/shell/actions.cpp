/*
 * Keeps the table of the shell's actions and makes each `QAction` from it when it is first bound.
 * `find` looks actions up by object name, and `bind` relies on it to reuse one that exists.
 */
#include "view/shell/actions.hpp"

#include "view/look/qt_text.hpp"

#include <QKeySequence>
#include <algorithm>
#include <array>

namespace varnel_desktop::view::shell {

namespace {

// The size must match the entries: a larger one would leave blank specs at the end.
constexpr std::array<ActionSpec, 10> specs = {{
    {"varnel::OpenSettings", "Settings\u2026", "Ctrl+,"},
    {"varnel::Hide", "Hide Varnel", "Ctrl+H"},
    {"varnel::Quit", "Quit Varnel", "Ctrl+Q"},
    {"varnel::QuitCompletely", "Quit Varnel Completely", "Ctrl+Alt+Q"},
    {"varnel::NewThread", "New Thread", "Ctrl+N"},
    {"varnel::ToggleSidebar", "Toggle Sidebar", "Ctrl+B"},
    {"varnel::Minimize", "Minimize", "Ctrl+M"},
    {"varnel::Zoom", "Maximize", ""},
    {"varnel::CloseWindow", "Close Window", "Ctrl+W"},
    {"varnel::ShowSetup", "Set Up Varnel\u2026", ""},
}};

} // namespace

std::span<const ActionSpec> shell_actions() {
    return specs;
}

Actions::Actions(QObject* parent) : QObject(parent) {}

// The returned action belongs to this object; callers must not delete it.
QAction* Actions::bind(std::string_view name, std::function<void()> handler) {
    QAction* action = find(name);
    if (action == nullptr) {
        // A name outside the table still gets an action, without text or keys.
        const auto* spec = std::ranges::find(specs, name, &ActionSpec::name);
        action = new QAction(this);
        action->setObjectName(look::qs(name));
        if (spec != specs.end()) {
            action->setText(look::qs(spec->text));
            action->setShortcut(QKeySequence(look::qs(spec->keys)));
        }
        // Every window of the app answers the keys; there is only ever the main one.
        action->setShortcutContext(Qt::ApplicationShortcut);
        action->setMenuRole(QAction::NoRole);
        actions_.push_back(action);
    }
    // Connections add up: binding a name twice runs both handlers, the earlier first.
    connect(action, &QAction::triggered, this, [run = std::move(handler)] { run(); });
    return action;
}

// Changing an action's object name would hide it from here, and `bind` would make another.
QAction* Actions::find(std::string_view name) const {
    const QString wanted = look::qs(name);
    const auto found =
        std::ranges::find_if(actions_, [&](const QAction* a) { return a->objectName() == wanted; });
    return found == actions_.end() ? nullptr : *found;
}

} // namespace varnel_desktop::view::shell
