#pragma once
// The Settings screen's Secure Relay page: the relay's connection, the token of a relay of the user's own,
// and the devices: the pairing panel and the paired devices with their Remove buttons. It shows the agent's
// state as given and sends the user's decisions on; what changes comes back as the agent's next state.
//
// Usage:
//     auto* page = new SecureRelayPage(prefs.get().relay_token, palette, stack);
//     connect(page, &SecureRelayPage::command, … agent->command(c) …);
//     page->show_state({.relay = agent->state(), .prefs = prefs.get(), .now_ms = now}, palette);

#include "prefs/prefs.hpp"
#include "relay/command.hpp"
#include "relay/relay_state.hpp"
#include "view/model/look/palette.hpp"
#include "view/model/settings/paired_devices.hpp"
#include "view/model/settings/status_row.hpp"
#include "view/model/setup/pairing_panel.hpp"

#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QVBoxLayout;

namespace varnel_desktop::view::settings {

struct RelayShown {
    relay::RelayState relay;
    prefs::Prefs prefs;
    std::uint64_t now_ms = 0;
    std::optional<std::string> confirm_remove{};
};

class SecureRelayPage final : public QWidget {
    Q_OBJECT

public:
    SecureRelayPage(const std::string& token, const model::look::Palette& palette, QWidget* parent = nullptr);

    // Rebuilds only the parts that changed, so a control that has the focus keeps it.
    void show_state(const RelayShown& shown, const model::look::Palette& palette);
    QLineEdit& token_input() const { return *token_; }

signals:
    // The token as typed, once Enter is pressed or the input loses the focus.
    void token_committed(const QString& text);
    void command(const relay::Command& command);
    void remove_pressed(const QString& device_id);

private:
    QWidget* device_list(const std::vector<model::settings::DeviceRow>& rows,
                         const model::look::Palette& palette, QWidget* parent);

    QVBoxLayout* connection_ = nullptr;
    QVBoxLayout* devices_ = nullptr;
    QLineEdit* token_ = nullptr;
    QWidget* panel_ = nullptr;
    QWidget* list_ = nullptr;
    std::optional<model::settings::StatusRow> shown_connection_;
    std::optional<model::setup::Panel> shown_panel_;
    std::optional<std::vector<model::settings::DeviceRow>> shown_devices_;
};

} // namespace varnel_desktop::view::settings
