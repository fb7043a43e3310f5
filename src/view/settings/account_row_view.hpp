#pragma once
// The account row of the Secure Relay page drawn from its plain form: the waiting note with Cancel, the
// invitation with Sign in (and the last failure), or the signed-in line with Sign out and the no-plan note;
// then the sign-out's outcome. Its buttons call the account flow.

#include "view/model/look/palette.hpp"
#include "view/model/settings/account_row.hpp"

class QWidget;

namespace varnel_desktop::view::settings {

class AccountFlow;

QWidget* account_row_view(const model::settings::AccountRow& row, const model::look::Palette& palette,
                          AccountFlow* flow, QWidget* parent);

} // namespace varnel_desktop::view::settings
