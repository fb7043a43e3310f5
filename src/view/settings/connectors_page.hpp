#pragma once
// The Settings screen's Connectors page: where the app finds its server, the destinations the server hands
// captures to, each with whether it answers ("Checking…" until the server's list comes, its failure when it
// doesn't), the default agent and model for new threads, and whether the computer's location is shared.
//
// Usage:
//     auto* page = new ConnectorsPage(prefs.get(), server, timings.picker_reload, palette, stack);
//     page->show_destinations(destinations, palette);
//     page->show_settings(prefs.get(), location_status);

#include "prefs/location.hpp"
#include "prefs/prefs.hpp"
#include "view/link/server_link.hpp"
#include "view/model/look/palette.hpp"
#include "view/model/settings/destination.hpp"

#include <QWidget>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace varnel_desktop::view::agents {
class AgentPicker;
}

namespace varnel_desktop::view::settings {

// Absent until the server answered; then its list, or why there is none.
using Destinations = std::optional<
    std::expected<std::shared_ptr<const std::vector<model::settings::Destination>>, std::string>>;

class SwitchButton;

class ConnectorsPage final : public QWidget {
    Q_OBJECT

public:
    ConnectorsPage(const prefs::Prefs& prefs, link::ServerLink server,
                   std::chrono::milliseconds picker_reload, const model::look::Palette& palette,
                   QWidget* parent = nullptr);

    void show_destinations(const Destinations& destinations, const model::look::Palette& palette);
    // The switch and the location's description; the address field keeps what is being typed.
    void show_settings(const prefs::Prefs& prefs, const prefs::location::Status& location);
    agents::AgentPicker& picker() const { return *picker_; }
    QLineEdit& server_input() const { return *server_url_; }

signals:
    // The address as typed, once Enter is pressed or the field loses the focus, only when it is an address.
    void server_url_committed(const QString& text);
    void share_location_changed(bool on);

private:
    QLineEdit* server_url_ = nullptr;
    SwitchButton* share_location_ = nullptr;
    QLabel* location_description_ = nullptr;
    QVBoxLayout* destinations_ = nullptr;
    agents::AgentPicker* picker_ = nullptr;
};

} // namespace varnel_desktop::view::settings
