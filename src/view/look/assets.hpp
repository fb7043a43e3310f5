#pragma once
// The icons of the program's own, compiled in: a fixed table of paths ("icons/send.svg", …), each a 24 × 24
// line icon drawn in the current colour. Paths are compared byte for byte and in full.
//
// Usage:
//     const QIcon send = look::icon("icons/send.svg");     // tinted with the palette at each paint

#include <QByteArray>
#include <QIcon>
#include <optional>
#include <string_view>
#include <vector>

namespace varnel_desktop::view::look {

// The SVG document of an own icon; none for any other path.
std::optional<QByteArray> load(std::string_view path);
// Every own path that begins with `prefix`, in table order.
std::vector<std::string_view> list(std::string_view prefix);
// The icon of `path` in the palette's colour for each mode; a null icon for a path that is not ours.
QIcon icon(std::string_view path);

} // namespace varnel_desktop::view::look
