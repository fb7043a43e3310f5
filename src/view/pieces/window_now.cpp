/*
 * Takes the system's Now and replaces its locale with the name of Qt's default locale.
 */
#include "view/pieces/window_now.hpp"

#include <QLocale>

namespace varnel_desktop::view::pieces {

model::thread::Now window_now() {
    model::thread::Now now = model::thread::Now::system();
    now.locale = QLocale().name().toStdString();
    return now;
}

} // namespace varnel_desktop::view::pieces
