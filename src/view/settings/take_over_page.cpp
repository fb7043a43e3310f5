/*
 * Builds the top bar shared by pages that take over the Settings screen. The back button and the
 * named action both lead to the page's back signal, so whoever shows the page handles leaving in
 * one place.
 */
#include "view/settings/take_over_page.hpp"

#include "view/look/chrome.hpp"
#include "view/pieces/piece_kit.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace varnel_desktop::view::settings {
namespace {

using model::look::Field;

constexpr int margin = 32;

// Written with the alpha, as #AARRGGBB, because the plain form of name() would drop it and draw a
// translucent colour as opaque.
QString css(const QColor& colour) {
    return colour.name(QColor::HexArgb);
}

} // namespace

// The bar is a child of the page but is put in no layout here: the caller places it, using the
// returned pointers. Both widgets stay owned by the page.
TakeOverPage::Bar TakeOverPage::make_back_bar(const model::look::Palette& palette, const QString& name,
                                              const QString& title, const QString& leave_action) {
    auto* bar = new QWidget(this);
    // Set before the style sheet, which reads it back for its selector: the name "licences" gives
    // "#licences-bar", so the border applies to the bar and not to the widgets in it.
    bar->setObjectName(name + QStringLiteral("-bar"));
    bar->setStyleSheet(QStringLiteral("#%1 { border-bottom: 1px solid %2; }")
                           .arg(bar->objectName(), css(look::qcolor(palette, Field::border))));
    auto* across = new QHBoxLayout(bar);
    across->setContentsMargins(margin - 12, 10, margin, 10);
    across->setSpacing(12);
    auto* back_button =
        pieces::button(name + QStringLiteral("-back"), QStringLiteral("About"), "chevron-left", "ghost", bar);
    back_button->setAccessibleName(QStringLiteral("Back to About"));
    pieces::set_size(back_button, 0.8125);
    back_button->setStyleSheet(QStringLiteral("QPushButton { color: %1; } QPushButton:hover { color: %2; }")
                                   .arg(css(look::text_qcolor(palette, Field::muted)),
                                        css(look::text_qcolor(palette, Field::foreground))));
    connect(back_button, &QPushButton::clicked, this, &TakeOverPage::back);
    across->addWidget(back_button);
    auto* heading = pieces::text(palette, title, 1.0, Field::foreground, bar);
    heading->setObjectName(name + QStringLiteral("-title"));
    pieces::set_size(heading, 1.0, QFont::DemiBold);
    heading->setWordWrap(false);
    across->addWidget(heading, 1);

    // Has no shortcut of its own; it is found by its object name and triggered from outside.
    auto* leave = new QAction(this);
    leave->setObjectName(leave_action);
    connect(leave, &QAction::triggered, this, &TakeOverPage::back);
    addAction(leave);
    return {bar, back_button};
}

} // namespace varnel_desktop::view::settings
