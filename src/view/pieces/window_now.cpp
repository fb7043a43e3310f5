#include "view/pieces/window_now.hpp"

#include <QLocale>

namespace varnel_desktop::view {

format::Now window_now() {
    format::Now now = format::Now::system();
    now.locale = QLocale().name().toStdString();
    return now;
}

} // namespace varnel_desktop::view
