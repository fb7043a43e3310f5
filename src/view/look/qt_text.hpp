#pragma once
// Our text (UTF-8 in a std::string or std::string_view) as Qt's.

#include <QString>
#include <string_view>

namespace varnel_desktop::view::look {

inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace varnel_desktop::view::look
