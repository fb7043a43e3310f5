#pragma once
// The Settings screen's Appearance page; its groups come with the settings they hold.

#include "view/model/look/palette.hpp"

class QWidget;

namespace varnel_desktop::view::settings {

QWidget* appearance_page(const model::look::Palette& palette, QWidget* parent);

} // namespace varnel_desktop::view::settings
