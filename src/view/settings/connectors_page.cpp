/*
 * Lays out four groups: the server address, the destinations, the agent picker and the location
 * switch. The page saves nothing itself: a finished address and a flipped switch leave as signals
 * for the owner to act on. Data comes back through show_destinations(), which rebuilds its rows on
 * each call, and show_settings(), which sets the switch and the location text in place.
 */
#include "view/settings/connectors_page.hpp"

#include "view/agents/agent_picker.hpp"
#include "view/look/qt_text.hpp"
#include "view/model/settings/address_input.hpp"
#include "view/settings/setting_rows.hpp"
#include "view/settings/switch_button.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace varnel_desktop::view::settings {

namespace {

// The widest the address field gets, in pixels; its minimum is half of that, 280.
constexpr int field_width = 560;

} // namespace

ConnectorsPage::ConnectorsPage(const prefs::Prefs& prefs, link::ServerLink server,
                               std::chrono::milliseconds picker_reload, const model::look::Palette& palette,
                               QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const PageBody body =
        page_body(QStringLiteral("settings-connectors"), QStringLiteral("Connectors"), palette, this);
    layout->addWidget(body.page);
    QVBoxLayout* server_group = add_group(body, QStringLiteral("Varnel server"), QString(), palette);
    // The saved address, not the VARNEL_URL that may stand in for it.
    server_url_ = new QLineEdit(look::qs(prefs.server_url));
    server_url_->setObjectName(QStringLiteral("server-url"));
    server_url_->setAccessibleName(QStringLiteral("Server URL"));
    server_url_->setMaximumWidth(field_width);
    server_url_->setMinimumWidth(field_width / 2);
    // Kept only once typed whole: a half-typed port would restart the server elsewhere.
    connect(server_url_, &QLineEdit::editingFinished, this, [this, palette] {
        // The lambda holds its own copy of the palette, because it runs long after the
        // constructor's reference may have gone.
        const bool whole = model::settings::server_address_parses(server_url_->text().toStdString());
        // Called for good and bad text alike, so a mark set for a half-typed address goes once the
        // address parses. Text that doesn't parse stays in the field and isn't emitted.
        mark_address(server_url_, whole, palette);
        if (whole) {
            emit server_url_committed(server_url_->text());
        }
    });
    server_group->addWidget(
        field_item(QStringLiteral("Server URL"),
                   QStringLiteral("Where this app reads threads from. Restart Varnel to apply."), server_url_,
                   palette, server_group->parentWidget()));
    destinations_ = add_group(
        body, QStringLiteral("Destinations"),
        QStringLiteral("Where your captures are sent. Varnel finds these on this computer."), palette);
    // The layout's parent is the card that show_destinations() hides, and the card's parent is the
    // whole group with its title. The name belongs to the group, so this line depends on the
    // nesting add_group() makes.
    destinations_->parentWidget()->parentWidget()->setObjectName(QStringLiteral("destinations"));
    QVBoxLayout* agent = add_group(body, QStringLiteral("Agent & Model"), QString(), palette);
    // The server link is moved into the picker, so it must not be used below this line.
    picker_ = agents::AgentPicker::full(std::move(server), {.reload = picker_reload}, body.page->widget());
    agent->addWidget(picker_);

    QVBoxLayout* location = add_group(body, QStringLiteral("Location"), QString(), palette);
    share_location_ =
        new SwitchButton(QStringLiteral("share-location"), QStringLiteral("Share location"), palette);
    connect(share_location_, &SwitchButton::toggled, this, &ConnectorsPage::share_location_changed);
    QWidget* item = field_item(QStringLiteral("Share location"), QStringLiteral(" "), share_location_,
                               palette, location->parentWidget());
    // Takes the last label inside the item as the description, which holds as long as field_item()
    // creates that one last. The blank text passed above is replaced by show_settings().
    location_description_ = item->findChildren<QLabel*>().last();
    location_description_->setObjectName(QStringLiteral("location-description"));
    location->addWidget(item);
    // The two calls that fill the page come last because they use the layout, switch and label
    // made above. Until the owner passes real values the page shows "Checking…" and the location
    // as off.
    show_destinations(std::nullopt, palette);
    show_settings(prefs, prefs::location::Off{});
}

void ConnectorsPage::show_settings(const prefs::Prefs& prefs, const prefs::location::Status& location) {
    // Without the blocker, setChecked() would emit toggled, and a mere redraw would go out as
    // share_location_changed, as if the user had flipped the switch.
    const QSignalBlocker quiet(share_location_);
    share_location_->setChecked(prefs.share_location);
    const QString description = look::qs(prefs::location::description(location));
    location_description_->setText(description);
    location_description_->setAccessibleName(description);
}

void ConnectorsPage::show_destinations(const Destinations& destinations,
                                       const model::look::Palette& palette) {
    QWidget* card = destinations_->parentWidget();
    // takeAt() only detaches an item from the layout, so the widget and the item are each deleted
    // here. It returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = destinations_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Three cases: no value means no answer yet, an error means the server could not be asked, and
    // otherwise there is a list.
    if (!destinations) {
        destinations_->addWidget(note(QStringLiteral("Checking\u2026"), palette, card));
    } else if (!*destinations) {
        destinations_->addWidget(
            note(QStringLiteral("Couldn't reach the Varnel server: %1").arg(look::qs(destinations->error())),
                 palette, card));
    } else {
        // The three stars go through the optional, the expected and the shared pointer, so a list
        // that is present must not be a null pointer. An empty vector adds no row, the count stays
        // 0 and the card is hidden.
        for (const auto& destination : ***destinations) {
            destinations_->addWidget(
                status_row(model::settings::destination_row(destination), palette, card));
        }
    }
    // An empty list leaves the group's title and description alone.
    card->setVisible(destinations_->count() > 0);
}

} // namespace varnel_desktop::view::settings
