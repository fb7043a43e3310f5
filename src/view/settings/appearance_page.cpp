#include "view/settings/appearance_page.hpp"

#include "view/settings/setting_rows.hpp"

#include <QScrollArea>

namespace varnel_desktop::view::settings {

QWidget* appearance_page(const model::look::Palette& palette, QWidget* parent) {
    return page_body(QStringLiteral("settings-appearance"), QStringLiteral("Appearance"), palette, parent)
        .page;
}

} // namespace varnel_desktop::view::settings
