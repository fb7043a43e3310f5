/*
 * Works out the window's Tab order by where widgets belong on screen, and moves the focus along
 * it. Qt's focus chain supplies the candidates; each one that can take the focus is assigned to a
 * part of the window, and the list is sorted by part. The list is built anew for every move, so
 * widgets shown, hidden or disabled in between are taken into account.
 */
#include "view/shell/tab_order.hpp"

#include "view/shell/main_window.hpp"

#include <QApplication>
#include <QScrollArea>
#include <algorithm>

namespace varnel_desktop::view::shell {

namespace {

// The order of these values is the Tab order, as tab_stops sorts by them.
enum class Part { sidebar, header, pane, composer };

// Looks at the widget itself and then at its parents, stopping before the window, whose own name
// never counts.
bool inside_named(const QWidget& widget, const QWidget& window, std::initializer_list<const char*> names) {
    for (const QWidget* at = &widget; at != nullptr && at != &window; at = at->parentWidget()) {
        const QString name = at->objectName();
        if (std::ranges::any_of(names, [&](const char* n) { return name == QLatin1String(n); })) {
            return true;
        }
    }
    return false;
}

// The toggle is tested first because its place depends on what is visible, not on its parents.
// Whatever matches no name counts as the pane.
Part part_of(const QWidget& widget, const QWidget& window) {
    if (widget.objectName() == QLatin1String("sidebar-toggle")) {
        // Laid over the sidebar's header, or over the pane's when the sidebar is away.
        const QWidget* sidebar = window.findChild<QWidget*>(QStringLiteral("sidebar"));
        return sidebar != nullptr && sidebar->isVisible() ? Part::sidebar : Part::header;
    }
    if (inside_named(widget, window, {"sidebar-pane"})) {
        return Part::sidebar;
    }
    if (inside_named(widget, window, {"menu-bar"}) ||
        std::ranges::any_of(title_strips,
                            [&](const char* strip) { return inside_named(widget, window, {strip}); })) {
        return Part::header;
    }
    if (inside_named(widget, window, {"composer-pane", "source-composer-pane"})) {
        return Part::composer;
    }
    return Part::pane;
}

// Widgets in another top-level window are left out, and so is one with a focus proxy, since the
// focus would go to the proxy instead.
bool stops_at(const QWidget& widget, const QWidget& window) {
    return widget.window() == &window && (widget.focusPolicy() & Qt::TabFocus) != 0 && widget.isVisible() &&
           widget.isEnabled() && widget.focusProxy() == nullptr;
}

} // namespace

std::vector<QWidget*> tab_stops(QWidget& window) {
    struct Stop {
        QWidget* widget;
        Part part;
        bool first; // the sidebar's button leads its part
    };
    std::vector<Stop> stops;
    // The focus chain is a ring, so coming back to the window means every widget was seen once.
    for (QWidget* at = window.nextInFocusChain(); at != &window; at = at->nextInFocusChain()) {
        if (stops_at(*at, window)) {
            stops.push_back({at, part_of(*at, window), at->objectName() == QLatin1String("sidebar-toggle")});
        }
    }
    // The sort is stable, so stops of one part keep their order from the chain. With the sidebar
    // visible, a chain of composer, sidebar row, toggle, pane becomes toggle, sidebar row, pane,
    // composer.
    std::ranges::stable_sort(stops, [](const Stop& a, const Stop& b) {
        return a.part != b.part ? a.part < b.part : a.first && !b.first;
    });
    std::vector<QWidget*> ordered;
    ordered.reserve(stops.size());
    for (const Stop& stop : stops) {
        ordered.push_back(stop.widget);
    }
    return ordered;
}

// Returns false, with the focus unchanged, when there is nowhere to go.
bool focus_next_stop(QWidget& window, bool next) {
    const std::vector<QWidget*> stops = tab_stops(window);
    if (stops.empty()) {
        return false;
    }
    const auto count = static_cast<std::ptrdiff_t>(stops.size());
    const auto at = std::ranges::find(stops, QApplication::focusWidget());
    std::ptrdiff_t index = 0;
    // The focus may be nowhere or on a widget that is not a stop; going forward then starts at the
    // first stop, going back at the last.
    if (at == stops.end()) {
        index = next ? 0 : count - 1;
    } else {
        // Adding count - 1 steps back without a negative remainder: with 5 stops, back from 0
        // gives (0 + 4) % 5 = 4, and forward from 4 gives 5 % 5 = 0.
        index = ((at - stops.begin()) + (next ? 1 : count - 1)) % count;
    }
    QWidget* chosen = stops[static_cast<std::size_t>(index)];
    chosen->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // A stop scrolled out of its pane is brought into view, as Tab does inside one pane.
    for (QWidget* up = chosen->parentWidget(); up != nullptr && up != &window; up = up->parentWidget()) {
        // The walk goes on after a match, so nested scroll areas are each scrolled, the innermost
        // first.
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            area->ensureWidgetVisible(chosen);
        }
    }
    return true;
}

} // namespace varnel_desktop::view::shell
