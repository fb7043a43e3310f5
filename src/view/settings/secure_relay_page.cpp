/*
 * Builds the page's groups once, in the constructor, and from then on brings them up to date from
 * the state passed to show_state. The switches, the keep-awake choice and the login row are set in
 * place. The account row, the connection row, the pairing panel and the device list are each
 * rebuilt when the value computed for them differs from the one last shown. What the user does
 * leaves as signals, apart from the account row, which is handed the account flow. Nothing is
 * stored here on a click: a control's new value is settled by the next state.
 */
#include "view/settings/secure_relay_page.hpp"

#include "account/exchange.hpp"
#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/model/settings/address_input.hpp"
#include "view/model/settings/login_item_row.hpp"
#include "view/pieces/pairing_panel_view.hpp"
#include "view/pieces/piece_kit.hpp"
#include "view/settings/account_row_view.hpp"
#include "view/settings/setting_rows.hpp"
#include "view/settings/switch_button.hpp"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace varnel_desktop::view::settings {

namespace {

using model::look::Field;

// The most an address or token field grows to; half of it, 280, is the least it shrinks to.
constexpr int token_width = 560;
constexpr std::string_view privacy_page = "https://varnel.app/privacy";

// The day in this computer's time zone, in the reader's words.
std::string local_day(std::chrono::system_clock::time_point when) {
    // Qt counts milliseconds from the same epoch as the system clock, so the count carries over as
    // it is. The date is taken after the change to local time: 23:30 UTC on 4 March is already 5
    // March two hours further east.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const QDate day = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().date();
    // The pattern fixes the order, as in "Mar 5, 2025"; the locale supplies the month's name.
    return QLocale().toString(day, QStringLiteral("MMM d, yyyy")).toStdString();
}

// The button keeps no state of its own. Whether it is armed comes in with the row, so the second
// wording appears when the list is rebuilt from new rows. The click is connected by device_list,
// which knows where to send it.
QPushButton* remove_button(const model::settings::DeviceRow& row, const model::look::Palette& palette,
                           QWidget* parent) {
    auto* made =
        new QPushButton(row.armed ? QStringLiteral("Remove for good?") : QStringLiteral("Remove"), parent);
    made->setObjectName(QStringLiteral("remove-") + look::qs(row.device_id));
    made->setCursor(Qt::PointingHandCursor);
    if (row.armed) {
        // HexArgb keeps the colour's alpha, and the one argument fills both places marked %1.
        const QString red = look::text_qcolor(palette, Field::red).name(QColor::HexArgb);
        made->setStyleSheet(QStringLiteral("QPushButton { color: %1; border-color: %1; }").arg(red));
    } else {
        made->setProperty("ghost", true);
    }
    return made;
}

// Empties a layout for good. takeAt hands over the item, and deleting an item leaves its widget
// alive, so both are deleted. An item without a widget gives null, which delete accepts. A layout
// nested in this one would lose its item but not its widgets, so use this for layouts that hold
// widgets directly.
void clear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace

// The groups appear in the order they are made, since add_group puts each at the end. The
// preferences given here fill only the two text fields; the other controls wait for the first
// show_state. The flow is kept as a plain pointer for the account row and isn't deleted here.
SecureRelayPage::SecureRelayPage(const prefs::Prefs& prefs, AccountFlow* flow,
                                 const model::look::Palette& palette, QWidget* parent)
    : QWidget(parent), flow_(flow) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const PageBody body =
        page_body(QStringLiteral("settings-secure-relay"), QStringLiteral("Secure Relay"), palette, this);
    layout->addWidget(body.page);
    make_relay_group(body, palette);
    make_own_relay_group(body, prefs, palette);
    make_reachable_group(body, palette);
    // Stays empty until show_state, which keeps the pairing panel first and the device list after
    // it.
    devices_ =
        add_group(body, QStringLiteral("Devices"),
                  QStringLiteral("Pairing sets up a watch or iPhone to talk to this computer directly on "
                                 "your home network, end-to-end encrypted, with or without the relay. "
                                 "With the relay it also works everywhere else, and it's notified when "
                                 "your agent replies."),
                  palette);
    make_usage_group(body, palette);
}

void SecureRelayPage::make_relay_group(const PageBody& body, const model::look::Palette& palette) {
    QVBoxLayout* group = add_group(
        body, QStringLiteral("Secure relay"),
        QStringLiteral(
            "Reach your computer from anywhere, not just your home network. Everything is end-to-end "
            "encrypted between your watch or iPhone and this computer: the relay only ever sees data "
            "it can't read. Works while Varnel is running."),
        palette);
    relay_enabled_ =
        new SwitchButton(QStringLiteral("relay-enabled"), QStringLiteral("Use secure relay"), palette);
    // Passed on as the user's decision; show_settings silences the switch while it applies a
    // state, so the two don't feed each other.
    connect(relay_enabled_, &SwitchButton::toggled, this, &SecureRelayPage::relay_enabled_changed);
    group->addWidget(field_item(QStringLiteral("Use secure relay"), QString(), relay_enabled_, palette,
                                group->parentWidget()));
    // An empty layout holds the account row's place. The row can then be replaced at any time and
    // still sit between the switch and the connection, which has a layout of its own for the same
    // reason.
    account_ = new QVBoxLayout;
    account_->setContentsMargins(0, 0, 0, 0);
    // Has to be added to the group before show_state runs: a nested layout finds its parentWidget,
    // here the card, through the layout that holds it.
    group->addLayout(account_);
    connection_ = new QVBoxLayout;
    connection_->setContentsMargins(0, 0, 0, 0);
    group->addLayout(connection_);
}

// The two fields get their text here and nowhere else in this class. show_settings leaves them
// alone, so a state that arrives while the user types can't overwrite the text.
void SecureRelayPage::make_own_relay_group(const PageBody& body, const prefs::Prefs& prefs,
                                           const model::look::Palette& palette) {
    QVBoxLayout* own =
        add_group(body, QStringLiteral("Use a different relay"),
                  QStringLiteral("For a relay you host yourself, or a token for this computer made "
                                 "by hand on the account page. These are used while you're not "
                                 "signed in."),
                  palette);
    relay_url_ = new QLineEdit(look::qs(prefs.relay_url));
    relay_url_->setObjectName(QStringLiteral("relay-url"));
    relay_url_->setAccessibleName(QStringLiteral("Relay server"));
    relay_url_->setPlaceholderText(look::qs(prefs::default_relay_url));
    relay_url_->setMaximumWidth(token_width);
    relay_url_->setMinimumWidth(token_width / 2);
    // Kept only once typed whole: a half-typed host would be another computer that gets the token.
    connect(relay_url_, &QLineEdit::editingFinished, this, [this, palette] {
        // The field is marked in both cases, so a corrected address loses its red frame. An
        // address that fails stays in the field for the user to finish, and no signal is sent. The
        // lambda holds its own copy of the palette because it outlives the constructor's
        // reference.
        const bool whole = model::settings::relay_address_parses(relay_url_->text().toStdString());
        mark_address(relay_url_, whole, palette);
        if (whole) {
            emit relay_url_committed(relay_url_->text());
        }
    });
    own->addWidget(field_item(
        QStringLiteral("Relay server"),
        QStringLiteral(
            "Your relay's address, e.g. https://relay.example.com. Empty means Varnel's relay, %1.")
            .arg(look::qs(prefs::default_relay_url)),
        relay_url_, palette, own->parentWidget()));

    // Used for the hint and the description only; what is typed isn't checked against it here.
    const QString prefix = look::qs(account::token_prefix);
    token_ = new QLineEdit(look::qs(prefs.relay_token));
    token_->setObjectName(QStringLiteral("relay-token"));
    token_->setAccessibleName(QStringLiteral("Account token"));
    // Hides the characters on screen only: text() still gives the token itself, which is what the
    // signal carries.
    token_->setEchoMode(QLineEdit::Password);
    token_->setPlaceholderText(prefix + QStringLiteral("\u2026"));
    token_->setMaximumWidth(token_width);
    token_->setMinimumWidth(token_width / 2);
    // Handed on whole: a half-typed token saved per keystroke would be sent to the relay as it stands.
    connect(token_, &QLineEdit::editingFinished, this, [this] { emit token_committed(token_->text()); });
    own->addWidget(field_item(QStringLiteral("Account token"),
                              QStringLiteral("The token for that relay (starts with %1).").arg(prefix),
                              token_, palette, own->parentWidget()));
}

void SecureRelayPage::make_reachable_group(const PageBody& body, const model::look::Palette& palette) {
    QVBoxLayout* group = add_group(
        body, QStringLiteral("Staying reachable"),
        QStringLiteral("Quitting Varnel (Ctrl+Q) closes the window only: the background agent keeps the "
                       "relay and the server running, so your watch and iPhone can still reach this "
                       "computer. To stop them too, choose Varnel \u2192 Quit Varnel Completely "
                       "(Ctrl+Alt+Q)."),
        palette);
    start_at_login_ =
        new SwitchButton(QStringLiteral("start-at-login"), QStringLiteral("Start Varnel at login"), palette);
    connect(start_at_login_, &SwitchButton::toggled, this, &SecureRelayPage::start_at_login_changed);
    // The description is a single space because field_item makes no label for an empty one, and
    // show_settings needs a label to write into.
    QWidget* login = field_item(QStringLiteral("Start Varnel at login"), QStringLiteral(" "), start_at_login_,
                                palette, group->parentWidget());
    // Relies on field_item making the title's label first and the description's second. A label
    // added to the item after those two would be picked up here instead.
    login_description_ = login->findChildren<QLabel*>().last();
    login_description_->setObjectName(QStringLiteral("start-at-login-description"));
    group->addWidget(login);

    // Made without a parent, as is the combo box below; field_item gives each its parent and so
    // its owner.
    auto* open = new QPushButton(QStringLiteral("Open"));
    open->setObjectName(QStringLiteral("open-login-items"));
    open->setCursor(Qt::PointingHandCursor);
    connect(open, &QPushButton::clicked, this, &SecureRelayPage::open_login_items);
    login_items_row_ =
        field_item(QStringLiteral("Startup applications"), QString(), open, palette, group->parentWidget());
    // Hidden until a state asks for it, and a hidden row takes no room in the group.
    login_items_row_->setVisible(false);
    group->addWidget(login_items_row_);

    keep_awake_ = new QComboBox;
    keep_awake_->setObjectName(QStringLiteral("keep-awake"));
    keep_awake_->setAccessibleName(QStringLiteral("Keep this computer awake for Varnel"));
    // The second string is the stored value. It is sent on when chosen and looked up by
    // show_settings, so it must match what prefs::to_string gives; the label can change freely.
    keep_awake_->addItem(QStringLiteral("On power adapter"), QStringLiteral("on_ac"));
    keep_awake_->addItem(QStringLiteral("Always"), QStringLiteral("always"));
    keep_awake_->addItem(QStringLiteral("Never"), QStringLiteral("never"));
    // activated reports a choice made by the user, not an index set from code.
    connect(keep_awake_, &QComboBox::activated, this,
            [this](int index) { emit keep_awake_chosen(keep_awake_->itemData(index).toString()); });
    group->addWidget(field_item(
        QStringLiteral("Keep this computer awake for Varnel"),
        QStringLiteral("A sleeping computer can't take captures from your watch or iPhone, at home or away. "
                       "The display still sleeps, and closing the lid still puts the computer to sleep."),
        keep_awake_, palette, group->parentWidget()));
}

void SecureRelayPage::make_usage_group(const PageBody& body, const model::look::Palette& palette) {
    // With an empty description the card follows the group's title directly; the explanation sits
    // in the item.
    QVBoxLayout* group = add_group(body, QStringLiteral("Usage counts"), QString(), palette);
    share_usage_ =
        new SwitchButton(QStringLiteral("share-usage"), QStringLiteral("Share usage counts"), palette);
    connect(share_usage_, &SwitchButton::toggled, this, &SecureRelayPage::share_usage_changed);
    group->addWidget(field_item(
        QStringLiteral("Share usage counts"),
        QStringLiteral("Once a day, this computer tells your relay account how many recordings it took (and "
                       "how long they were), how many it sent to your agent, what failed, and which Varnel "
                       "versions, OS versions and models your computer, watch and iPhone are. Numbers "
                       "only: never what you said, your audio or your threads. See %1.")
            .arg(look::qs(privacy_page)),
        share_usage_, palette, group->parentWidget()));
}

// Each blocker lasts to the end of the function, so setting a control here isn't reported as a
// decision. Without them, applying a state could send the same setting out again as if the user
// had changed it.
void SecureRelayPage::show_settings(const RelayShown& shown) {
    const QSignalBlocker relay(relay_enabled_);
    relay_enabled_->setChecked(shown.prefs.relay_enabled);
    const QSignalBlocker usage(share_usage_);
    share_usage_->setChecked(shown.prefs.share_usage);
    const QSignalBlocker awake(keep_awake_);
    // A value that no entry carries gives index -1, which leaves the box with nothing selected.
    keep_awake_->setCurrentIndex(keep_awake_->findData(look::qs(prefs::to_string(shown.prefs.keep_awake))));
    // The status may still be unknown here; the row worked out from it says whether the switch is
    // on, whether it can be changed, and whether the row that opens the system's list is needed.
    const auto login = model::settings::login_item_row(shown.login_item);
    const QSignalBlocker start(start_at_login_);
    start_at_login_->setChecked(login.on);
    start_at_login_->setEnabled(login.can_change);
    login_description_->setText(look::qs(login.description));
    login_description_->setAccessibleName(login_description_->text());
    login_items_row_->setVisible(login.open_settings);
}

// The last shown values start empty, and an empty optional equals no value, so the first call
// builds all four parts. Later calls compare the computed rows alone; the palette isn't compared,
// so it reaches a part when that part is next rebuilt.
void SecureRelayPage::show_state(const RelayShown& shown, const model::look::Palette& palette) {
    show_settings(shown);
    auto account = model::settings::account_row(shown.account, shown.prefs, shown.relay.status);
    if (account != shown_account_) {
        // Deleting a widget also takes it out of its layout, and on the first call the pointer is
        // null. The new row is built before the value is moved away for the next comparison.
        delete account_row_;
        account_row_ = account_row_view(account, palette, flow_, account_->parentWidget());
        account_->addWidget(account_row_);
        shown_account_ = std::move(account);
    }
    const auto connection = model::settings::connection_row(shown.relay.status, shown.prefs);
    if (connection != shown_connection_) {
        shown_connection_ = connection;
        // No pointer to this row is kept, so the old one is removed by emptying its layout.
        clear(connection_);
        QWidget* row = status_row(connection, palette, connection_->parentWidget());
        row->setObjectName(QStringLiteral("relay-connection"));
        connection_->addWidget(row);
    }
    // The time goes into the panel too, so a call in which only the clock has moved on can still
    // rebuild it.
    const auto panel = model::setup::panel(shown.relay, shown.now_ms);
    if (panel != shown_panel_) {
        shown_panel_ = panel;
        delete panel_;
        panel_ = pieces::pairing_panel_view(
            panel, palette, [this](const relay::Command& sent) { emit command(sent); },
            devices_->parentWidget());
        // Once the old panel is gone the list has moved up to index 0; inserting there pushes it
        // back to 1, below the new panel.
        devices_->insertWidget(0, panel_);
    }
    // The device awaiting confirmation is part of the input, so arming a button shows up as a
    // changed row and rebuilds the list. local_day is passed as the way to write dates.
    auto rows = model::settings::device_rows(shown.relay.devices, shown.confirm_remove, local_day);
    if (rows != shown_devices_) {
        delete list_;
        list_ = device_list(rows, palette, devices_->parentWidget());
        devices_->addWidget(list_);
        shown_devices_ = std::move(rows);
    }
}

// Answers one widget under the same object name whether or not there are devices, so show_state
// can replace it through a single pointer.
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
        // Sets the same size again in order to give the name its medium weight.
        pieces::set_size(name, 0.875, QFont::Medium);
        words->addWidget(name);
        words->addWidget(pieces::text(palette, look::qs(row.detail), 0.75, Field::muted, line));
        // The words take the spare width, which keeps the buttons lined up at the right edge.
        across->addLayout(words, 1);
        QPushButton* remove = remove_button(row, palette, line);
        // The id is copied into the lambda because the rows belong to the caller and the button
        // outlives this call.
        connect(remove, &QPushButton::clicked, this,
                [this, id = look::qs(row.device_id)] { emit remove_pressed(id); });
        across->addWidget(remove, 0, Qt::AlignVCenter);
        column->addWidget(line);
    }
    return list;
}

} // namespace varnel_desktop::view::settings
