/*
 * Turns a theme into the two things Qt colours widgets with. palette_of walks a table that pairs
 * palette roles with colour keys, while style_sheet_of fills the named placeholders of one fixed
 * sheet. Both look keys up through colour_of, so they agree on a shared key and a theme with gaps
 * still gives a full result; only two shades of the sheet come from the status palette instead.
 * Nothing is kept between calls, so a changed theme needs both built again.
 */
#include "view/look/appearance.hpp"

#include "view/look/chrome.hpp"
#include "view/look/theme_registry.hpp"

#include <array>
#include <fmt/format.h>

namespace varnel_desktop::view::look {

namespace {

// One row of the table below: the colour of `key` goes to `role` in `group`. The key is only a
// view, so it has to point at text that outlives the table, as the string literals do.
struct RoleColour {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
    std::string_view key;
};

// Every palette entry the theme sets; the disabled group after the others so that it overrides them.
constexpr std::array<RoleColour, 24> roles = {{
    {QPalette::All, QPalette::Window, "background"},
    {QPalette::All, QPalette::WindowText, "foreground"},
    {QPalette::All, QPalette::Base, "background"},
    {QPalette::All, QPalette::AlternateBase, "muted.background"},
    {QPalette::All, QPalette::Text, "foreground"},
    {QPalette::All, QPalette::PlaceholderText, "muted.foreground"},
    {QPalette::All, QPalette::Button, "secondary.background"},
    {QPalette::All, QPalette::ButtonText, "secondary.foreground"},
    {QPalette::All, QPalette::BrightText, "danger.background"},
    {QPalette::All, QPalette::Light, "secondary.hover.background"},
    {QPalette::All, QPalette::Midlight, "muted.background"},
    {QPalette::All, QPalette::Mid, "border"},
    {QPalette::All, QPalette::Dark, "input.border"},
    {QPalette::All, QPalette::Shadow, "overlay"},
    {QPalette::All, QPalette::Highlight, "selection.background"},
    {QPalette::All, QPalette::HighlightedText, "foreground"},
    {QPalette::All, QPalette::Link, "link.foreground"},
    {QPalette::All, QPalette::LinkVisited, "link.foreground"},
    {QPalette::All, QPalette::ToolTipBase, "popover.background"},
    {QPalette::All, QPalette::ToolTipText, "popover.foreground"},
    {QPalette::Disabled, QPalette::WindowText, "muted.foreground"},
    {QPalette::Disabled, QPalette::Text, "muted.foreground"},
    {QPalette::Disabled, QPalette::ButtonText, "muted.foreground"},
    {QPalette::Disabled, QPalette::Button, "muted.background"},
}};

// Alpha is written as a whole number from 0 to 255, like the other channels: opaque white becomes
// "rgba(255, 255, 255, 255)".
std::string css(const QColor& c) {
    return fmt::format("rgba({}, {}, {}, {})", c.red(), c.green(), c.blue(), c.alpha());
}

std::string css(const Theme& theme, std::string_view key) {
    const QColor c = colour_of(theme, key);
    return css(c);
}

} // namespace

// The braces refuse a narrowing conversion, so a channel type that may not fit an int would stop
// the build here. QColor expects each channel within 0 to 255.
QColor to_qcolor(const model::look::Rgba& colour) {
    return {colour.red, colour.green, colour.blue, colour.alpha};
}

QColor colour_of(const Theme& theme, std::string_view key) {
    if (const auto own = theme.colour(key)) {
        return to_qcolor(*own);
    }
    // The fallback is chosen by the theme's own mode, so that a filled gap suits the colours
    // around it.
    if (const auto fallback = default_theme(theme.mode).colour(key)) {
        return to_qcolor(*fallback);
    }
    // A key that neither theme has is no error, so a misspelt one shows up only as a missing
    // colour: in the style sheet it becomes "rgba(0, 0, 0, 0)".
    return Qt::transparent;
}

QPalette palette_of(const Theme& theme) {
    QPalette palette;
    // Table order matters, because QPalette::All writes the active, inactive and disabled groups
    // alike. Button, for example, first gets "secondary.background" in all three, then the last
    // row replaces it with "muted.background" in the disabled group alone. Roles without a row
    // keep what a default-constructed QPalette gives them.
    for (const auto& entry : roles) {
        palette.setColor(entry.group, entry.role, colour_of(theme, entry.key));
    }
    return palette;
}

QString style_sheet_of(const Theme& theme) {
    const auto c = [&](std::string_view key) { return css(theme, key); };
    // Muted words and the focus ring in the shades that can be read on the window's grounds.
    const model::look::Palette palette = status_palette(theme);
    // Doubled braces come out as the single braces of the sheet; single ones name a placeholder,
    // which needs a fmt::arg of the same name in the list at the end. Rule order counts where
    // selectors are equally specific. QPushButton[primary="true"] ties with QPushButton:hover and
    // wins by coming later, which is why each button kind brings its own hover rule. In the same
    // way QPushButton:disabled, later still, replaces the text colour of every kind. Qt reads
    // properties such as `primary` when it polishes a widget, so one changed afterwards takes
    // effect only once the widget is polished again.
    std::string sheet = fmt::format(
        "QMainWindow {{ background: {background}; }}\n"
        "QMenuBar {{ background: {title}; color: {fg}; border-bottom: 1px solid {title_border}; }}\n"
        "QMenuBar::item {{ padding: 4px 10px; background: transparent; border-radius: 4px; }}\n"
        "QMenuBar::item:selected {{ background: {hover}; }}\n"
        "QMenu {{ background: {popover}; color: {popover_fg}; border: 1px solid {border}; padding: 4px; }}\n"
        "QMenu::item {{ padding: 5px 24px 5px 12px; border-radius: 4px; }}\n"
        "QMenu::item:selected {{ background: {hover}; }}\n"
        "QMenu::separator {{ height: 1px; background: {border}; margin: 4px 6px; }}\n"
        "#sidebar {{ background: {sidebar}; border-right: 1px solid {sidebar_border}; }}\n"
        "#sidebar QLabel {{ color: {sidebar_fg}; }}\n"
        "#root-view, #conversation {{ background: {background}; }}\n"
        "QLabel[muted=\"true\"] {{ color: {muted}; }}\n"
        "QPushButton {{ background: {secondary}; color: {secondary_fg}; border: 1px solid {border};"
        " border-radius: 6px; padding: 5px 12px; }}\n"
        "QPushButton:hover {{ background: {secondary_hover}; }}\n"
        "QPushButton:focus {{ border: 1px solid {ring}; }}\n"
        "QPushButton[primary=\"true\"] {{ background: {primary}; color: {primary_fg}; border: none; }}\n"
        "QPushButton[primary=\"true\"]:hover {{ background: {primary_hover}; }}\n"
        "QPushButton[ghost=\"true\"] {{ background: transparent; color: {secondary_fg}; border: 1px solid "
        "transparent; }}\n"
        "QPushButton[ghost=\"true\"]:hover {{ background: {secondary_hover}; }}\n"
        "QPushButton[outline=\"true\"] {{ background: transparent; color: {fg}; border: 1px solid "
        "{input_border}; }}\n"
        "QPushButton[outline=\"true\"]:hover {{ background: {secondary_hover}; }}\n"
        // Last, so that a button not offered looks it whatever its kind.
        "QPushButton:disabled {{ color: {muted_fg}; }}\n"
        "QPushButton[primary=\"true\"]:disabled {{ background: {muted_background}; }}\n"
        "QLineEdit, QPlainTextEdit, QTextEdit {{ background: {background}; color: {fg};"
        " border: 1px solid {input_border}; border-radius: 6px; padding: 4px 6px;"
        " selection-background-color: {selection}; }}\n"
        "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus {{ border: 1px solid {ring}; }}\n"
        // A select marked `select` (the Settings rows' selects), framed as the inputs are; it draws its own
        // arrow.
        "QComboBox[select=\"true\"] {{ background: {background}; color: {fg}; border: 1px solid "
        "{input_border};"
        " border-radius: 6px; padding: 4px 28px 4px 8px; }}\n"
        "QComboBox[select=\"true\"]:focus {{ border: 1px solid {ring}; }}\n"
        "QComboBox[select=\"true\"]::drop-down {{ border: none; width: 24px; }}\n"
        "QComboBox[select=\"true\"]::down-arrow {{ image: none; }}\n"
        "QComboBox[select=\"true\"] QAbstractItemView {{ background: {popover}; color: {popover_fg};"
        " border: 1px solid {border}; selection-background-color: {hover}; selection-color: {popover_fg};"
        " outline: none; }}\n"
        "QScrollBar:vertical {{ background: transparent; width: 10px; }}\n"
        "QScrollBar::handle:vertical {{ background: {thumb}; border-radius: 4px; min-height: 24px; }}\n"
        "QScrollBar::handle:vertical:hover {{ background: {thumb_hover}; }}\n"
        "QScrollBar::add-line, QScrollBar::sub-line {{ height: 0; width: 0; }}\n"
        "QToolTip {{ background: {popover}; color: {popover_fg}; border: 1px solid {border}; }}\n",
        fmt::arg("background", c("background")), fmt::arg("fg", c("foreground")),
        fmt::arg("title", c("title_bar.background")), fmt::arg("title_border", c("title_bar.border")),
        fmt::arg("hover", c("list.hover.background")), fmt::arg("popover", c("popover.background")),
        fmt::arg("popover_fg", c("popover.foreground")), fmt::arg("border", c("border")),
        fmt::arg("sidebar", c("sidebar.background")), fmt::arg("sidebar_border", c("sidebar.border")),
        fmt::arg("sidebar_fg", c("sidebar.foreground")),
        fmt::arg("muted", css(text_qcolor(palette, model::look::Field::muted))),
        fmt::arg("muted_fg", c("muted.foreground")), fmt::arg("muted_background", c("muted.background")),
        fmt::arg("secondary", c("secondary.background")), fmt::arg("secondary_fg", c("secondary.foreground")),
        fmt::arg("secondary_hover", c("secondary.hover.background")),
        fmt::arg("ring", css(qcolor(palette.ring))), fmt::arg("primary", c("primary.background")),
        fmt::arg("primary_fg", c("primary.foreground")),
        fmt::arg("primary_hover", c("primary.hover.background")), fmt::arg("input_border", c("input.border")),
        fmt::arg("selection", c("selection.background")), fmt::arg("thumb", c("scrollbar.thumb.background")),
        fmt::arg("thumb_hover", c("scrollbar.thumb.hover.background")));
    // `muted` and `muted_fg` above are not interchangeable: the first is the status palette's text
    // shade, used for labels marked muted, the second the theme's own "muted.foreground", used for
    // disabled buttons.
    return QString::fromStdString(sheet);
}

} // namespace varnel_desktop::view::look
