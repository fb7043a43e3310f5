#pragma once
// The building blocks of the setup checklist card and of an approval card.
//
// Usage:
//     layout->addWidget(setup_note(palette, "Speech runs on this computer.", card));
//     layout->addWidget(setup_step(palette, "speech", "Speech model", line, {button}, card));
//     for (auto* button : approval_buttons(approval, on_choice, card)) { … }

#include "api/server_records.hpp"
#include "view/model/look/palette.hpp"
#include "view/model/setup/setup_line.hpp"

#include <QLabel>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

namespace varnel_desktop::view::pieces {

// A line of quiet text, named after the text itself.
QLabel* setup_note(const model::look::Palette& palette, const QString& text, QWidget* parent);

// A step named `key`: a round mark in the state's colour, then the title, the detail line and `extras`.
QWidget* setup_step(const model::look::Palette& palette, const QString& key, const QString& title,
                    const model::setup::Line& line, const std::vector<QWidget*>& extras, QWidget* parent);

// One button per offered choice, in order; a click hands `chosen` a copy of the approval and the choice.
using ChoiceHandler = std::function<void(const api::PendingApproval& approval, api::ApprovalChoice choice)>;
std::vector<QPushButton*> approval_buttons(const api::PendingApproval& approval, const ChoiceHandler& chosen,
                                           QWidget* parent);
// What the agent was doing, a "· …" line per entry.
QWidget* approval_recent(const api::PendingApproval& approval, const model::look::Palette& palette,
                         QWidget* parent);

} // namespace varnel_desktop::view::pieces
