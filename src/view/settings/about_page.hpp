#pragma once
// The Settings screen's About page; its groups come with the settings they hold. Its Acknowledgements group
// counts the packages of the licences document and opens the licences page with "View".

#include "view/model/look/palette.hpp"

#include <QString>
#include <cstddef>
#include <functional>
#include <optional>

class QWidget;

namespace varnel_desktop::view::settings {

// Its text "licences-summary" is the notice alone until the count is known.
QWidget* about_page(const model::look::Palette& palette, const std::function<void()>& open_licences,
                    QWidget* parent);
// The notice, then how many packages Varnel is built with.
QString licences_summary(std::optional<std::size_t> packages);

} // namespace varnel_desktop::view::settings
