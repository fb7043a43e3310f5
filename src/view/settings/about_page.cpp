#include "view/settings/about_page.hpp"

#include "licences/licences.hpp"
#include "view/look/qt_text.hpp"
#include "view/pieces/piece_kit.hpp"
#include "view/settings/setting_rows.hpp"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel_desktop::view::settings {

QString licences_summary(std::optional<std::size_t> packages) {
    const QString notice = look::qs(licences::notice);
    return packages ? QStringLiteral("%1 Built with %2 open-source packages.").arg(notice).arg(*packages)
                    : notice;
}

QWidget* about_page(const model::look::Palette& palette, const std::function<void()>& open_licences,
                    QWidget* parent) {
    const PageBody body =
        page_body(QStringLiteral("settings-about"), QStringLiteral("About"), palette, parent);
    QVBoxLayout* thanks = add_group(body, QStringLiteral("Acknowledgements"), {}, palette);
    auto* view =
        pieces::button(QStringLiteral("open-licences"), QStringLiteral("View"), {}, "outline", nullptr);
    QObject::connect(view, &QPushButton::clicked, view, open_licences);
    QWidget* item = field_item(QStringLiteral("Open-source licences"), licences_summary(std::nullopt), view,
                               palette, thanks->parentWidget());
    // The description is the item's second text; the count comes once the document is read.
    item->findChildren<QLabel*>().at(1)->setObjectName(QStringLiteral("licences-summary"));
    thanks->addWidget(item);
    return body.page;
}

} // namespace varnel_desktop::view::settings
