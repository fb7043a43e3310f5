/*
 * Follows the themes from their embedded documents through the registry to what Qt shows. A
 * document brings a light and a dark theme and is taken whole or not at all; a lookup by name
 * falls back to the default theme of the mode asked for. The later tests hand preferences and a
 * registry to the Qt look, which sets the application's palette and style sheet, state that all
 * tests in the process share.
 */
#include "prefs/look.hpp"
#include "prefs/theme_families.hpp"
#include "view/look/appearance.hpp"
#include "view/look/qt_look.hpp"
#include "view/look/theme_registry.hpp"

#include <QApplication>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varnel_desktop::view::look {
namespace {

using prefs::Mode;

ThemeRegistry embedded() {
    ThemeRegistry registry;
    init(registry, embedded_theme_documents());
    return registry;
}

// Splits 0xRRGGBB into bytes, as each cast keeps only the low eight bits: 0x1b2821 >> 8 is 0x1b28,
// which leaves 0x28 for green. The result is opaque.
model::look::Rgba rgb(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value), 255};
}

TEST(Themes, TheEmbeddedFamiliesGiveTenThemesWithTheirFamiliesColours) {
    const ThemeRegistry registry = embedded();
    EXPECT_EQ(registry.size(), 10U);
    for (const auto& family : prefs::themes::families()) {
        // Asked first because theme_or_default would quietly hand back a default for a missing
        // theme.
        EXPECT_TRUE(registry.holds(family.light)) << family.light;
        EXPECT_TRUE(registry.holds(family.dark)) << family.dark;
        const Theme& light = registry.theme_or_default(std::string(family.light), Mode::light);
        const Theme& dark = registry.theme_or_default(std::string(family.dark), Mode::dark);
        // Light and dark themes don't hold the same keys, hence the two counts; the table head
        // background below is in the light ones only.
        EXPECT_EQ(light.colours.size(), 99U) << family.light;
        EXPECT_EQ(dark.colours.size(), 95U) << family.dark;
        EXPECT_TRUE(light.colour("table.head.background").has_value());
        EXPECT_FALSE(dark.colour("table.head.background").has_value());
        EXPECT_TRUE(dark.colour("description_list_label.background").has_value());
    }
    struct Case {
        const char* theme;
        const char* key;
        model::look::Rgba want;
    };
    // The last number in a four-part colour is the alpha: 60 percent of 255 gives the 153 of the
    // chart grid.
    const Case cases[] = {
        {"Grove Dark", "background", rgb(0x1b2821)},
        {"Grove Light", "background", rgb(0xf3f7f4)},
        {"Varnel Light", "sidebar.accent.background", rgb(0xdbdbd6)},
        {"High contrast Light", "foreground", rgb(0x0a0a0a)},       // neutral-950
        {"High contrast Dark", "danger.foreground", rgb(0xdc2626)}, // red-600
        {"Purple Dark", "warning.foreground", rgb(0x1e1b2e)},       // the dark background
        {"Ocean Light", "chart.grid", {0xe5, 0xe5, 0xe5, 153}},     // neutral-200/60
        {"Ocean Dark", "drop_target.background", {0x3b, 0x82, 0xf6, 0x19}},
        {"Varnel Light", "status_bar.background", rgb(0xf8f8f8)},
    };
    for (const auto& c : cases) {
        // The mode only picks the fallback, so passing light does no harm for the dark names. The
        // name check below makes sure no fallback is compared.
        const Theme& theme = registry.theme_or_default(std::string(c.theme), Mode::light);
        ASSERT_EQ(theme.name, c.theme);
        EXPECT_EQ(theme.colour(c.key), c.want) << c.theme << " " << c.key;
    }
}

// The Varnel document changed by `edit`, as text.
std::string varnel_document_with(const std::function<void(nlohmann::ordered_json&)>& edit) {
    // The ordered kind of JSON keeps the keys in the document's order, so apart from spacing the
    // text differs only by the edit.
    auto document = nlohmann::ordered_json::parse(embedded_theme_documents().front());
    edit(document);
    return document.dump();
}

TEST(Themes, ADocumentThatDoesNotReadIsRefusedWithThePathOfTheFault) {
    struct Case {
        const char* what;
        std::string text;
        const char* error_starts;
    };
    // Index 0 is the light theme and 1 the dark one. For text that is not JSON the expected start
    // is empty, so any message passes. The repeated key is written out as text because a parsed
    // object can't hold the same key twice.
    const Case cases[] = {
        {"not JSON", "{\"name\": ", ""},
        {"a bad colour", varnel_document_with([](auto& d) { d["themes"][1]["colors"]["border"] = "#12"; }),
         "themes[1].colors.border: `#12` is not a colour"},
        {"an unknown key",
         varnel_document_with([](auto& d) { d["themes"][0]["colors"]["bordr"] = "#121212"; }),
         "themes[0].colors.bordr: not a colour key"},
        {"a missing colour", varnel_document_with([](auto& d) { d["themes"][0]["colors"].erase("ring"); }),
         "themes[0].colors.ring: missing"},
        {"a colour that is no text",
         varnel_document_with([](auto& d) { d["themes"][0]["colors"]["ring"] = 5; }),
         "themes[0].colors.ring: expected a string, found a number"},
        {"dark first", varnel_document_with([](auto& d) { std::swap(d["themes"][0], d["themes"][1]); }),
         "themes[0].mode: expected \"light\", found \"dark\""},
        {"one theme", varnel_document_with([](auto& d) { d["themes"].erase(1); }),
         "themes: expected a light and a dark theme"},
        {"no name", varnel_document_with([](auto& d) { d["themes"][1].erase("name"); }),
         "themes[1].name: missing"},
        {"a repeated key", R"({"name": "A", "name": "B", "themes": []})", "name: repeated key"},
    };
    for (const auto& c : cases) {
        ThemeRegistry registry;
        const auto loaded = registry.load(c.text);
        ASSERT_FALSE(loaded.has_value()) << c.what;
        EXPECT_TRUE(loaded.error().starts_with(c.error_starts)) << c.what << ": " << loaded.error();
        // Nothing is kept from a refused document, not even the good light theme when the fault is
        // in the dark one.
        EXPECT_EQ(registry.size(), 0U) << c.what;
    }
}

TEST(Themes, AFamilyWhoseDocumentDoesNotLoadIsSkippedAndShowsTheDefaults) {
    auto documents = embedded_theme_documents();
    // Makes sure that index 2 exists before it is replaced.
    ASSERT_EQ(documents.size(), 5U);
    // Takes Purple's names along with the bad colour, so the colour is the only fault and the
    // names don't clash with Varnel's.
    documents[2] = varnel_document_with([](auto& d) {
        d["name"] = "Purple";
        d["themes"][0]["name"] = "Purple Light";
        d["themes"][1]["name"] = "Purple Dark";
        d["themes"][1]["colors"]["background"] = "purple-42";
    });
    ThemeRegistry registry;
    init(registry, documents);
    // Ten less the two of the refused document: Purple Light goes too, though its own colours are
    // good.
    EXPECT_EQ(registry.size(), 8U);
    EXPECT_FALSE(registry.holds("Purple Dark"));
    EXPECT_TRUE(registry.holds("Ocean Light")); // the documents after the broken one still load
    // Compares addresses, so the fallback has to be the shared default theme itself and not a
    // copy.
    EXPECT_EQ(&registry.theme_or_default("Purple Dark", Mode::dark), &default_theme(Mode::dark));
    EXPECT_EQ(&registry.theme_or_default(std::nullopt, Mode::light), &default_theme(Mode::light));
}

struct Applied {
    const char* theme;
    prefs::Appearance appearance;
    Mode system;
    const char* shown;
};

TEST(Themes, TheAppearancePreferencesChooseTheThemeTheApplicationShows) {
    const ThemeRegistry registry = embedded();
    const Applied cases[] = {
        {"grove", prefs::Appearance::dark, Mode::light, "Grove Dark"},
        {"grove", prefs::Appearance::system, Mode::light, "Grove Light"},
        {"grove", prefs::Appearance::system, Mode::dark, "Grove Dark"},
        {"ocean", prefs::Appearance::light, Mode::dark, "Ocean Light"},
        // Ids are compared exactly; anything else is the Varnel family.
        {"Ocean", prefs::Appearance::light, Mode::light, "Varnel Light"},
        {"", prefs::Appearance::dark, Mode::light, "Varnel Dark"},
    };
    for (const auto& c : cases) {
        Mode system = c.system;
        // Holds `system` by reference, so that variable is declared first and outlives the look. A
        // light or dark appearance overrides what it returns; the system appearance follows it.
        QtLook look(registry, [&system] { return system; });
        prefs::Prefs settings;
        settings.theme = c.theme;
        settings.appearance = c.appearance;
        prefs::apply_appearance(settings, look);
        EXPECT_EQ(look.active().name, c.shown) << c.theme;
        const QColor window = QApplication::palette().color(QPalette::Window);
        // The palette belongs to the whole application, so each case has to replace what the one
        // before it left.
        EXPECT_EQ(window, colour_of(look.active(), "background")) << c.theme;
        EXPECT_TRUE(qApp->styleSheet().contains(QStringLiteral("#sidebar"))) << c.theme;
    }
}

TEST(Themes, AThemeTheRegistryLacksIsShownAsTheDefaultOfItsMode) {
    ThemeRegistry empty;
    // With an empty registry no name can be found, so both the active theme and the palette must
    // come from the default.
    QtLook look(empty, [] { return Mode::dark; });
    prefs::Prefs settings;
    settings.theme = "purple";
    prefs::apply_appearance(settings, look);
    EXPECT_EQ(&look.active(), &default_theme(Mode::dark));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              colour_of(default_theme(Mode::dark), "background"));
}

TEST(Themes, AKeyAThemeLeavesOutTakesTheDefaultThemesColour) {
    const ThemeRegistry registry = embedded();
    const Theme& dark = registry.theme_or_default("Varnel Dark", Mode::dark);
    // Works on a copy, because the registry's own theme is const and stays in use for the
    // comparison below.
    Theme without = dark;
    without.colours.erase("sidebar.background");
    EXPECT_EQ(colour_of(without, "sidebar.background"),
              colour_of(default_theme(Mode::dark), "sidebar.background"));
    // Shows that the two themes differ in this key; if they agreed, the check above would pass
    // without any fallback.
    EXPECT_NE(colour_of(dark, "sidebar.background"), colour_of(without, "sidebar.background"));
}

} // namespace
} // namespace varnel_desktop::view::look
