#include "view/settings/secure_relay_page.hpp"

#include "account/exchange.hpp"
#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/pieces/pairing_panel_view.hpp"
#include "view/pieces/piece_kit.hpp"
#include "view/settings/setting_rows.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel_desktop::view::settings {

namespace {

using model::look::Field;

constexpr int token_width = 560;

// The day in this computer's time zone, in the reader's words.
std::string local_day(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const QDate day = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().date();
    return QLocale().toString(day, QStringLiteral("MMM d, yyyy")).toStdString();
}

QPushButton* remove_button(const model::settings::DeviceRow& row, const model::look::Palette& palette,
                           QWidget* parent) {
    auto* made =
        new QPushButton(row.armed ? QStringLiteral("Remove for good?") : QStringLiteral("Remove"), parent);
    made->setObjectName(QStringLiteral("remove-") + look::qs(row.device_id));
    made->setCursor(Qt::PointingHandCursor);
    if (row.armed) {
        const QString red = look::text_qcolor(palette, Field::red).name(QColor::HexArgb);
        made->setStyleSheet(QStringLiteral("QPushButton { color: %1; border-color: %1; }").arg(red));
    } else {
        made->setProperty("ghost", true);
    }
    return made;
}

void clear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace

SecureRelayPage::SecureRelayPage(const std::string& token, const model::look::Palette& palette,
                                 QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const PageBody body =
        page_body(QStringLiteral("settings-secure-relay"), QStringLiteral("Secure Relay"), palette, this);
    layout->addWidget(body.page);
    connection_ = add_group(
        body, QStringLiteral("Secure relay"),
        QStringLiteral(
            "Reach your computer from anywhere, not just your home network. Everything is end-to-end "
            "encrypted between your watch or iPhone and this computer: the relay only ever sees data "
            "it can't read. Works while Varnel is running."),
        palette);

    QVBoxLayout* own =
        add_group(body, QStringLiteral("Use a different relay"),
                  QStringLiteral("For a relay you host yourself, or a token for this computer made "
                                 "by hand on the account page. These are used while you're not "
                                 "signed in."),
                  palette);
    const QString prefix = look::qs(account::token_prefix);
    token_ = new QLineEdit(look::qs(token));
    token_->setObjectName(QStringLiteral("relay-token"));
    token_->setAccessibleName(QStringLiteral("Account token"));
    token_->setEchoMode(QLineEdit::Password);
    token_->setPlaceholderText(prefix + QStringLiteral("\u2026"));
    token_->setMaximumWidth(token_width);
    token_->setMinimumWidth(token_width / 2);
    // Handed on whole: a half-typed token saved per keystroke would be sent to the relay as it stands.
    connect(token_, &QLineEdit::editingFinished, this, [this] { emit token_committed(token_->text()); });
    own->addWidget(field_item(QStringLiteral("Account token"),
                              QStringLiteral("The token for that relay (starts with %1).").arg(prefix),
                              token_, palette, own->parentWidget()));

    devices_ =
        add_group(body, QStringLiteral("Devices"),
                  QStringLiteral("Pairing sets up a watch or iPhone to talk to this computer directly on "
                                 "your home network, end-to-end encrypted, with or without the relay. "
                                 "With the relay it also works everywhere else, and it's notified when "
                                 "your agent replies."),
                  palette);
}

void SecureRelayPage::show_state(const RelayShown& shown, const model::look::Palette& palette) {
    const auto connection = model::settings::connection_row(shown.relay.status, shown.prefs);
    if (connection != shown_connection_) {
        shown_connection_ = connection;
        clear(connection_);
        QWidget* row = status_row(connection, palette, connection_->parentWidget());
        row->setObjectName(QStringLiteral("relay-connection"));
        connection_->addWidget(row);
    }
    const auto panel = model::setup::panel(shown.relay, shown.now_ms);
    if (panel != shown_panel_) {
        shown_panel_ = panel;
        delete panel_;
        panel_ = pieces::pairing_panel_view(
            panel, palette, [this](const relay::Command& sent) { emit command(sent); },
            devices_->parentWidget());
        devices_->insertWidget(0, panel_);
    }
    auto rows = model::settings::device_rows(shown.relay.devices, shown.confirm_remove, local_day);
    if (rows != shown_devices_) {
        delete list_;
        list_ = device_list(rows, palette, devices_->parentWidget());
        devices_->addWidget(list_);
        shown_devices_ = std::move(rows);
    }
}

QWidget* SecureRelayPage::device_list(const std::vector<model::settings::DeviceRow>& rows,
                                      const model::look::Palette& palette, QWidget* parent) {
    if (rows.empty()) {
        QWidget* none = status_row({"Paired devices", "None", model::settings::Tone::muted}, palette, parent);
        none->setObjectName(QStringLiteral("paired-devices"));
        return none;
    }
    auto* list = new QWidget(parent);
    list->setObjectName(QStringLiteral("paired-devices"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (const auto& row : rows) {
        auto* line = new QWidget(list);
        line->setObjectName(QStringLiteral("device-") + look::qs(row.device_id));
        auto* across = new QHBoxLayout(line);
        across->setContentsMargins(0, 0, 0, 0);
        auto* words = new QVBoxLayout;
        words->setSpacing(2);
        auto* name = pieces::text(palette, look::qs(row.name), 0.875, Field::foreground, line);
        pieces::set_size(name, 0.875, QFont::Medium);
        words->addWidget(name);
        words->addWidget(pieces::text(palette, look::qs(row.detail), 0.75, Field::muted, line));
        across->addLayout(words, 1);
        QPushButton* remove = remove_button(row, palette, line);
        connect(remove, &QPushButton::clicked, this,
                [this, id = look::qs(row.device_id)] { emit remove_pressed(id); });
        across->addWidget(remove, 0, Qt::AlignVCenter);
        column->addWidget(line);
    }
    return list;
}

} // namespace varnel_desktop::view::settings
