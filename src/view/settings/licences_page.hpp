#pragma once
// The open-source licences page, which takes the Settings screen over from the About page: a heading with the
// number of packages, then one row per package (its name, version and licence) that opens to show its full
// licence texts; any number may be open. Its back control, and Escape on the screen, go back to About. Each
// opening makes a new page, every row closed and the list at the top.
//
// Usage:
//     screen->take_over(SettingsScreen::TakeOver::licences, new LicencesPage(licences::data(), palette));

#include "licences/licences.hpp"
#include "view/model/look/palette.hpp"
#include "view/settings/take_over_page.hpp"

#include <set>
#include <vector>

class QVBoxLayout;

namespace varnel_desktop::view::settings {

class LicencesPage final : public TakeOverPage {
public:
    LicencesPage(const licences::Data& data, const model::look::Palette& palette, QWidget* parent = nullptr);

    // Opens a closed package, or closes an open one.
    void toggle(std::size_t package);

private:
    QWidget* package_row(std::size_t index, QWidget* parent);
    void draw_row(std::size_t index);

    const licences::Data& data_;
    model::look::Palette palette_;
    std::set<std::size_t> open_packages_;
    // One block per package: its line, then its texts while it is open.
    std::vector<QVBoxLayout*> rows_;
};

} // namespace varnel_desktop::view::settings
