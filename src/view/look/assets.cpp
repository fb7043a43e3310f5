/*
 * Serves the icons compiled in as Qt resources. The table of paths decides what can be had: load
 * refuses a path outside it before touching a file, and icon builds on load, handing the SVG bytes
 * to an engine that paints them.
 */
#include "view/look/assets.hpp"

#include "view/look/qt_text.hpp"
#include "view/look/tinted_icon_engine.hpp"

#include <QFile>
#include <algorithm>
#include <array>

namespace varnel_desktop::view::look {

namespace {

// A new icon needs its path here and a larger array size. Too large a size would leave empty paths
// at the end, which list returns for an empty prefix.
constexpr std::array<std::string_view, 26> paths = {
    "icons/archive.svg",       "icons/archive-restore.svg",
    "icons/trash.svg",         "icons/watch.svg",
    "icons/file-text.svg",     "icons/send.svg",
    "icons/pencil.svg",        "icons/cloud.svg",
    "icons/wifi.svg",          "icons/menu.svg",
    "icons/clock.svg",         "icons/audio-lines.svg",
    "icons/loader-circle.svg", "icons/triangle-alert.svg",
    "icons/circle-x.svg",      "icons/x.svg",
    "icons/check.svg",         "icons/message-square.svg",
    "icons/plus.svg",          "icons/panel-left.svg",
    "icons/copy.svg",          "icons/chevron-down.svg",
    "icons/chevron-right.svg", "icons/minus.svg",
    "icons/square.svg",        "icons/chevron-left.svg",
};

bool own(std::string_view path) {
    return std::ranges::find(paths, path) != paths.end();
}

} // namespace

std::optional<QByteArray> load(std::string_view path) {
    if (!own(path)) {
        return std::nullopt;
    }
    // The prefix makes it a resource path: "icons/send.svg" opens ":/icons/send.svg".
    QFile file(QStringLiteral(":/") + qs(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

std::vector<std::string_view> list(std::string_view prefix) {
    std::vector<std::string_view> found;
    // An empty prefix matches the whole table. The views stay valid after the call, since they
    // point at string literals.
    std::ranges::copy_if(paths, std::back_inserter(found),
                         [&](std::string_view path) { return path.starts_with(prefix); });
    return found;
}

QIcon icon(std::string_view path) {
    auto svg = load(path);
    if (!svg) {
        return {};
    }
    // QIcon takes ownership of the engine.
    return QIcon(new TintedIconEngine(std::move(*svg)));
}

} // namespace varnel_desktop::view::look
