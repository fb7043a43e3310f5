#pragma once
// The pieces every Settings page is made of: the page itself (a scrolling column under its heading), its
// groups (a title, a description, then the items in a framed card), an item with a title, a description and
// its control, a status row (a name, a dot and word in the status's colour, a detail line) and a note.
//
// Usage:
//     PageBody body = page_body("settings-secure-relay", "Secure Relay", palette, parent);
//     QVBoxLayout* items = add_group(body, "Devices", "Pairing sets up …", palette);
//     items->addWidget(status_row(model::settings::connection_row(status, prefs), palette, body.page));

#include "view/model/look/palette.hpp"
#include "view/model/settings/status_row.hpp"

#include <QString>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace varnel_desktop::view::settings {

struct PageBody {
    QScrollArea* page = nullptr;
    QVBoxLayout* column = nullptr;
};

// A page named `id`, its title as its heading; groups go in `column`.
PageBody page_body(const QString& id, const QString& title, const model::look::Palette& palette,
                   QWidget* parent);
// A group at the end of the page; its items go in the layout answered. No description when it is empty.
QVBoxLayout* add_group(const PageBody& body, const QString& title, const QString& description,
                       const model::look::Palette& palette);
// An item: its title above its description on the left, its control on the right.
QWidget* field_item(const QString& title, const QString& description, QWidget* control,
                    const model::look::Palette& palette, QWidget* parent);
QWidget* status_row(const model::settings::StatusRow& row, const model::look::Palette& palette,
                    QWidget* parent);
QLabel* note(const QString& text, const model::look::Palette& palette, QWidget* parent);
// An address field after Enter or focus-out: framed in red, saying why, while what it holds isn't an address
// and so isn't saved; plain again once it is.
void mark_address(QLineEdit* field, bool whole, const model::look::Palette& palette);

} // namespace varnel_desktop::view::settings
