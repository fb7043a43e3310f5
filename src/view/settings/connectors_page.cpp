#include "view/settings/connectors_page.hpp"

#include "view/agents/agent_picker.hpp"
#include "view/look/qt_text.hpp"
#include "view/settings/setting_rows.hpp"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel_desktop::view::settings {

ConnectorsPage::ConnectorsPage(link::ServerLink server, std::chrono::milliseconds picker_reload,
                               const model::look::Palette& palette, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const PageBody body =
        page_body(QStringLiteral("settings-connectors"), QStringLiteral("Connectors"), palette, this);
    layout->addWidget(body.page);
    destinations_ = add_group(
        body, QStringLiteral("Destinations"),
        QStringLiteral("Where your captures are sent. Varnel finds these on this computer."), palette);
    destinations_->parentWidget()->parentWidget()->setObjectName(QStringLiteral("destinations"));
    QVBoxLayout* agent = add_group(body, QStringLiteral("Agent & Model"), QString(), palette);
    picker_ = agents::AgentPicker::full(std::move(server), {.reload = picker_reload}, body.page->widget());
    agent->addWidget(picker_);
    show_destinations(std::nullopt, palette);
}

void ConnectorsPage::show_destinations(const Destinations& destinations,
                                       const model::look::Palette& palette) {
    QWidget* card = destinations_->parentWidget();
    while (QLayoutItem* item = destinations_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!destinations) {
        destinations_->addWidget(note(QStringLiteral("Checking\u2026"), palette, card));
    } else if (!*destinations) {
        destinations_->addWidget(
            note(QStringLiteral("Couldn't reach the Varnel server: %1").arg(look::qs(destinations->error())),
                 palette, card));
    } else {
        for (const auto& destination : ***destinations) {
            destinations_->addWidget(
                status_row(model::settings::destination_row(destination), palette, card));
        }
    }
    // An empty list leaves the group's title and description alone.
    card->setVisible(destinations_->count() > 0);
}

} // namespace varnel_desktop::view::settings
