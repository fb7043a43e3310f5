#include "view/settings/about_page.hpp"

#include "view/settings/setting_rows.hpp"

#include <QScrollArea>

namespace varnel_desktop::view::settings {

QWidget* about_page(const model::look::Palette& palette, QWidget* parent) {
    return page_body(QStringLiteral("settings-about"), QStringLiteral("About"), palette, parent).page;
}

} // namespace varnel_desktop::view::settings
