#pragma once
// The Settings screen's About page; its groups come with the settings they hold.

#include "view/model/look/palette.hpp"

class QWidget;

namespace varnel_desktop::view::settings {

QWidget* about_page(const model::look::Palette& palette, QWidget* parent);

} // namespace varnel_desktop::view::settings
