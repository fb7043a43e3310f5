#pragma once
// The Settings screen's Secure Relay page: the relay switch, the account and the relay's connection; the
// address and token of a relay of the user's own; start at login and keep-awake; the devices (the pairing
// panel and the paired devices with their Remove buttons); and the daily usage counts. It shows the
// preferences, the login item and the agent's state as given and sends the user's decisions on; what
// changes comes back as the next state it is shown.
//
// Usage:
//     auto* page = new SecureRelayPage(prefs.get(), flow, palette, stack);
//     connect(page, &SecureRelayPage::command, … agent->command(c) …);
//     page->show_state({.relay = agent->state(), .prefs = prefs.get(), .now_ms = now}, palette);

#include "prefs/login_item.hpp"
#include "prefs/prefs.hpp"
#include "relay/command.hpp"
#include "relay/relay_state.hpp"
#include "view/model/look/palette.hpp"
#include "view/model/settings/account_row.hpp"
#include "view/model/settings/paired_devices.hpp"
#include "view/model/settings/status_row.hpp"
#include "view/model/setup/pairing_panel.hpp"

#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace varnel_desktop::view::settings {

struct RelayShown {
    relay::RelayState relay;
    prefs::Prefs prefs;
    std::uint64_t now_ms = 0;
    std::optional<std::string> confirm_remove{};
    model::settings::AccountView account{};
    // None until the login item's status is known.
    std::optional<prefs::login_item::Status> login_item{};
};

class AccountFlow;
class SwitchButton;
struct PageBody;

class SecureRelayPage final : public QWidget {
    Q_OBJECT

public:
    SecureRelayPage(const prefs::Prefs& prefs, AccountFlow* flow, const model::look::Palette& palette,
                    QWidget* parent = nullptr);

    // Rebuilds only the parts that changed, so a control that has the focus keeps it.
    void show_state(const RelayShown& shown, const model::look::Palette& palette);
    QLineEdit& token_input() const { return *token_; }
    QLineEdit& relay_input() const { return *relay_url_; }

signals:
    // The token as typed, once Enter is pressed or the input loses the focus.
    void token_committed(const QString& text);
    // The relay's address, the same way, only when it is empty or an address.
    void relay_url_committed(const QString& text);
    void relay_enabled_changed(bool on);
    void start_at_login_changed(bool on);
    void open_login_items();
    void keep_awake_chosen(const QString& value);
    void share_usage_changed(bool on);
    void command(const relay::Command& command);
    void remove_pressed(const QString& device_id);

private:
    void make_relay_group(const PageBody& body, const model::look::Palette& palette);
    void make_own_relay_group(const PageBody& body, const prefs::Prefs& prefs,
                              const model::look::Palette& palette);
    void make_reachable_group(const PageBody& body, const model::look::Palette& palette);
    void make_usage_group(const PageBody& body, const model::look::Palette& palette);
    void show_settings(const RelayShown& shown);
    QWidget* device_list(const std::vector<model::settings::DeviceRow>& rows,
                         const model::look::Palette& palette, QWidget* parent);

    AccountFlow* flow_;
    SwitchButton* relay_enabled_ = nullptr;
    QVBoxLayout* account_ = nullptr;
    QWidget* account_row_ = nullptr;
    QVBoxLayout* connection_ = nullptr;
    QLineEdit* relay_url_ = nullptr;
    SwitchButton* start_at_login_ = nullptr;
    QLabel* login_description_ = nullptr;
    QWidget* login_items_row_ = nullptr;
    QComboBox* keep_awake_ = nullptr;
    SwitchButton* share_usage_ = nullptr;
    std::optional<model::settings::AccountRow> shown_account_;
    QVBoxLayout* devices_ = nullptr;
    QLineEdit* token_ = nullptr;
    QWidget* panel_ = nullptr;
    QWidget* list_ = nullptr;
    std::optional<model::settings::StatusRow> shown_connection_;
    std::optional<model::setup::Panel> shown_panel_;
    std::optional<std::vector<model::settings::DeviceRow>> shown_devices_;
};

} // namespace varnel_desktop::view::settings
