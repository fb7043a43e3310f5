#pragma once
// The Settings screen's Connectors page: the destinations the server hands captures to, each with whether
// it answers ("Checking…" until the server's list comes, its failure when it doesn't), and the default agent
// and model for new threads.
//
// Usage:
//     auto* page = new ConnectorsPage(server, timings.picker_reload, palette, stack);
//     page->show_destinations(destinations, palette);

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

class QVBoxLayout;

namespace varnel_desktop::view::agents {
class AgentPicker;
}

namespace varnel_desktop::view::settings {

// Absent until the server answered; then its list, or why there is none.
using Destinations = std::optional<
    std::expected<std::shared_ptr<const std::vector<model::settings::Destination>>, std::string>>;

class ConnectorsPage final : public QWidget {
    Q_OBJECT

public:
    ConnectorsPage(link::ServerLink server, std::chrono::milliseconds picker_reload,
                   const model::look::Palette& palette, QWidget* parent = nullptr);

    void show_destinations(const Destinations& destinations, const model::look::Palette& palette);
    agents::AgentPicker& picker() const { return *picker_; }

private:
    QVBoxLayout* destinations_ = nullptr;
    agents::AgentPicker* picker_ = nullptr;
};

} // namespace varnel_desktop::view::settings
