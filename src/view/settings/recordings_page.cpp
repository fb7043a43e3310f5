#include "view/settings/recordings_page.hpp"

#include "view/settings/setting_rows.hpp"

#include <QScrollArea>

namespace varnel_desktop::view::settings {

QWidget* recordings_page(const model::look::Palette& palette, QWidget* parent) {
    return page_body(QStringLiteral("settings-recordings"), QStringLiteral("Recordings"), palette, parent)
        .page;
}

} // namespace varnel_desktop::view::settings
