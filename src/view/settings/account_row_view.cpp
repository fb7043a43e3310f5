/*
 * Turns one AccountRow value into a fresh widget tree: a visit over the row's body draws one of
 * four forms, and the row's optional note goes below it. Nothing is remembered between calls and
 * no drawn widget is updated later, so a changed state shows once the row is built again. Clicks
 * go straight to the AccountFlow, which holds the state that outlives a drawing.
 */
#include "view/settings/account_row_view.hpp"

#include "common/overloaded.hpp"
#include "view/look/qt_text.hpp"
#include "view/pieces/piece_kit.hpp"
#include "view/settings/account_flow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varnel_desktop::view::settings {

namespace {

using model::look::Field;
using model::settings::AccountRow;

// The id becomes the object name, so the label can be found whatever it says; the text is repeated
// as the accessible name.
QLabel* account_note(const QString& id, const QString& text, Field colour,
                     const model::look::Palette& palette, QWidget* parent) {
    QLabel* made = pieces::text(palette, text, 0.875, colour, parent);
    made->setObjectName(id);
    made->setAccessibleName(text);
    return made;
}

QPushButton* button(const QString& id, const QString& label, bool primary, QWidget* parent) {
    auto* made = new QPushButton(label, parent);
    made->setObjectName(id);
    made->setCursor(Qt::PointingHandCursor);
    // Sets one of two dynamic properties to true, which a Qt style sheet can match on: a true
    // `primary` gives "primary", a false one "ghost".
    made->setProperty(primary ? "primary" : "ghost", true);
    return made;
}

// The stretch after the button takes the spare width, so the button keeps its own width at the
// left instead of filling the column. The column takes ownership of the line.
void add_button(QVBoxLayout* column, QPushButton* made) {
    auto* line = new QHBoxLayout;
    line->addWidget(made);
    line->addStretch(1);
    column->addLayout(line);
}

} // namespace

// Every widget made here descends from the returned one, so deleting that one removes the whole
// row. The flow is not owned; Qt drops the connections when either end is destroyed.
QWidget* account_row_view(const AccountRow& row, const model::look::Palette& palette, AccountFlow* flow,
                          QWidget* parent) {
    auto* made = new QWidget(parent);
    made->setObjectName(QStringLiteral("account-row"));
    auto* column = new QVBoxLayout(made);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // There is no catch-all handler, so a new alternative in the body stops the build until it is
    // drawn here.
    std::visit(
        varnel::Overloaded{
            [&](const AccountRow::Waiting&) {
                column->addWidget(account_note(QStringLiteral("account-waiting"),
                                               look::qs(model::settings::waiting_text), Field::muted, palette,
                                               made));
                QPushButton* cancel =
                    button(QStringLiteral("sign-in-cancel"), QStringLiteral("Cancel"), false, made);
                QObject::connect(cancel, &QPushButton::clicked, flow, &AccountFlow::cancel);
                add_button(column, cancel);
            },
            [&](const AccountRow::OwnRelay&) {
                column->addWidget(pieces::text(palette, look::qs(model::settings::own_relay_text), 0.875,
                                               Field::muted, made));
            },
            [&](const AccountRow::SignIn& sign_in) {
                column->addWidget(
                    pieces::text(palette, look::qs(sign_in.invitation), 0.875, Field::muted, made));
                // A failure stands between the invitation and the button, so a new attempt can be
                // started right below it.
                if (sign_in.failure) {
                    column->addWidget(account_note(QStringLiteral("account-failed"),
                                                   look::qs(*sign_in.failure), Field::red, palette, made));
                }
                QPushButton* start = button(QStringLiteral("sign-in"), QStringLiteral("Sign in"), true, made);
                QObject::connect(start, &QPushButton::clicked, flow, &AccountFlow::start_sign_in);
                add_button(column, start);
            },
            [&](const AccountRow::SignedIn& signed_in) {
                // The text has stretch 1 and the button 0, so the text takes the spare width and
                // the button sits at the right edge.
                auto* line = new QHBoxLayout;
                line->addWidget(account_note(QStringLiteral("account-signed-in"), look::qs(signed_in.line),
                                             Field::foreground, palette, made),
                                1);
                QPushButton* out = button(QStringLiteral("sign-out"),
                                          signed_in.signing_out ? QStringLiteral("Signing out\u2026")
                                                                : QStringLiteral("Sign out"),
                                          false, made);
                // While a sign-out runs the button stays in place but disabled, so a second click
                // on it cannot call sign_out() again.
                out->setEnabled(!signed_in.signing_out);
                QObject::connect(out, &QPushButton::clicked, flow, &AccountFlow::sign_out);
                line->addWidget(out, 0, Qt::AlignVCenter);
                column->addLayout(line);
                if (signed_in.no_plan) {
                    column->addWidget(account_note(QStringLiteral("account-no-plan"),
                                                   look::qs(model::settings::no_plan_text), Field::warning,
                                                   palette, made));
                    // The button needs both flags: no_plan without account_page gives the note
                    // alone, and account_page without no_plan gives neither.
                    if (signed_in.account_page) {
                        QPushButton* open = button(QStringLiteral("open-account"),
                                                   QStringLiteral("Open account page"), true, made);
                        QObject::connect(open, &QPushButton::clicked, flow, &AccountFlow::open_account_page);
                        add_button(column, open);
                    }
                }
            },
        },
        row.body);
    // Added after the visit, so it comes last under whichever body was drawn, the Sign in form
    // included.
    if (row.note) {
        column->addWidget(
            account_note(QStringLiteral("account-note"), look::qs(*row.note), Field::warning, palette, made));
    }
    return made;
}

} // namespace varnel_desktop::view::settings
