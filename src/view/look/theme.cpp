/*
 * Parses a theme family document and checks it from the outside in. `read_theme_document` checks
 * the outer object and passes each theme to `read_theme`, which passes the colour table to
 * `read_colours`. The first problem ends the reading and is handed up unchanged as text, so a
 * caller gets either a complete document or one error. The `keys` table decides both which colour
 * keys are accepted and which must be present.
 */
#include "view/look/theme.hpp"

#include "common/json_reader.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace varnel_desktop::view::look {

namespace {

using varnel::json::Kind;
using varnel::json::Value;

// Light themes leave out `description_list_label.background`; dark themes leave out five table colours.
constexpr std::array<ColourKey, 100> keys = {{
    {"background"},
    {"foreground"},
    {"border"},
    {"caret"},
    {"ring"},
    {"overlay"},
    {"window.border"},
    {"drag_border"},
    {"selection.background"},
    {"accent.background"},
    {"accent.foreground"},
    {"accordion.background"},
    {"chart.1"},
    {"chart.2"},
    {"chart.3"},
    {"chart.4"},
    {"chart.5"},
    {"chart.bullish"},
    {"chart.bearish"},
    {"chart.grid"},
    {"danger.background"},
    {"danger.foreground"},
    {"info.background"},
    {"info.foreground"},
    {"success.background"},
    {"success.foreground"},
    {"warning.background"},
    {"warning.foreground"},
    {"description_list_label.foreground"},
    {"description_list_label.background", false},
    {"drop_target.background"},
    {"group_box.background"},
    {"group_box.foreground"},
    {"input.border"},
    {"link.foreground"},
    {"link.active.foreground"},
    {"link.hover.foreground"},
    {"list.background"},
    {"list.active.background"},
    {"list.active.border"},
    {"list.even.background"},
    {"list.head.background"},
    {"list.hover.background"},
    {"muted.background"},
    {"muted.foreground"},
    {"popover.background"},
    {"popover.foreground"},
    {"primary.background"},
    {"primary.active.background"},
    {"primary.foreground"},
    {"primary.hover.background"},
    {"secondary.background"},
    {"secondary.active.background"},
    {"secondary.foreground"},
    {"secondary.hover.background"},
    {"progress_bar.background"},
    {"scrollbar.background"},
    {"scrollbar.thumb.background"},
    {"scrollbar.thumb.hover.background"},
    {"sidebar.background"},
    {"sidebar.foreground"},
    {"sidebar.border"},
    {"sidebar.accent.background"},
    {"sidebar.accent.foreground"},
    {"sidebar.primary.background"},
    {"sidebar.primary.foreground"},
    {"skeleton.background"},
    {"slider.bar.background"},
    {"slider.thumb.background"},
    {"switch.background"},
    {"tab.background"},
    {"tab.foreground"},
    {"tab.active.background"},
    {"tab.active.foreground"},
    {"tab_bar.background"},
    {"tab_bar.segmented.background"},
    {"table.background"},
    {"table.head.foreground"},
    {"table.row.border"},
    {"table.active.background", false},
    {"table.active.border", false},
    {"table.even.background", false},
    {"table.head.background", false},
    {"table.hover.background", false},
    {"title_bar.background"},
    {"title_bar.border"},
    {"status_bar.background"},
    {"status_bar.border"},
    {"base.red"},
    {"base.red.light"},
    {"base.green"},
    {"base.green.light"},
    {"base.blue"},
    {"base.blue.light"},
    {"base.yellow"},
    {"base.yellow.light"},
    {"base.magenta"},
    {"base.magenta.light"},
    {"base.cyan"},
    {"base.cyan.light"},
}};

// Builds errors such as `themes[1].colors.border: missing`. The result converts to each
// `std::expected` returned here, whatever its value type.
std::unexpected<std::string> failure(std::string_view path, std::string_view why) {
    return std::unexpected(fmt::format("{}: {}", path, why));
}

// The names carry their article so that they fit straight into "expected an array, found a
// string".
std::string_view kind_name(Kind kind) {
    switch (kind) {
    case Kind::null:
        return "null";
    case Kind::boolean:
        return "a boolean";
    case Kind::number:
        return "a number";
    case Kind::string:
        return "a string";
    case Kind::array:
        return "an array";
    case Kind::object:
        return "an object";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "a value";
}

// Success is an empty `expected`, so callers test it only for failure.
[[nodiscard]] std::expected<void, std::string> expect(const Value& value, Kind kind, std::string_view path) {
    if (!value.is(kind)) {
        return failure(path, fmt::format("expected {}, found {}", kind_name(kind), kind_name(value.kind)));
    }
    return {};
}

// The object's member `key`, which must be there once and of this kind.
[[nodiscard]] std::expected<const Value*, std::string> member(const Value& object, std::string_view key,
                                                              Kind kind, std::string_view path) {
    // The document itself has an empty path, so its members read `name` and not `.name`.
    const std::string here = path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
    // Only absence is tested here; callers run `no_repeats` on the object first. This check must
    // precede the dereference of `value`.
    if (object.count(key) == 0) {
        return failure(here, "missing");
    }
    const Value* value = object.find(key);
    if (auto checked = expect(*value, kind, here); !checked) {
        return std::unexpected(checked.error());
    }
    // Points into the parsed tree, so it is valid only while that tree lives.
    return value;
}

// Counts each key over the whole object and reports the first one, in document order, that occurs
// again. Without it, one of two values for a key would be dropped silently.
[[nodiscard]] std::expected<void, std::string> no_repeats(const Value& object, std::string_view path) {
    for (const auto& entry : object.members) {
        if (object.count(entry.key) > 1) {
            return failure(path.empty() ? entry.key : fmt::format("{}.{}", path, entry.key), "repeated key");
        }
    }
    return {};
}

// Works in three steps: no repeated keys, then each entry on its own, then the required keys. An
// unknown key is therefore reported before a missing one, which points at a misspelling rather
// than at the gap it leaves.
[[nodiscard]] std::expected<std::map<std::string, model::look::Rgba, std::less<>>, std::string>
read_colours(const Value& object, const std::string& path) {
    if (auto once = no_repeats(object, path); !once) {
        return std::unexpected(once.error());
    }
    std::map<std::string, model::look::Rgba, std::less<>> colours;
    for (const auto& entry : object.members) {
        const std::string here = fmt::format("{}.{}", path, entry.key);
        // Searches the table by its `key` field; optional keys are accepted here just like
        // required ones.
        if (std::ranges::find(keys, entry.key, &ColourKey::key) == keys.end()) {
            return failure(here, "not a colour key");
        }
        if (auto text = expect(entry.value, Kind::string, here); !text) {
            return std::unexpected(text.error());
        }
        auto colour = model::look::parse_colour(entry.value.text);
        if (!colour) {
            return failure(here, colour.error());
        }
        // `emplace` would keep the first of two equal keys, but repeats have already been turned
        // down.
        colours.emplace(entry.key, *colour);
    }
    // A table without `ring` fails here, while one without `table.hover.background` passes and
    // simply has no entry for it. The size of `keys` is written by hand: a count larger than the
    // list would add blank keys that are required by default.
    for (const auto& key : keys) {
        if (key.required && !colours.contains(key.key)) {
            return failure(fmt::format("{}.{}", path, key.key), "missing");
        }
    }
    return colours;
}

// Reads the theme expected at one place in the document. Members other than `name`, `mode` and
// `colors` pass unread; only the colour table turns down unknown keys.
[[nodiscard]] std::expected<Theme, std::string> read_theme(const Value& value, prefs::Mode mode,
                                                           const std::string& path) {
    if (auto object = expect(value, Kind::object, path); !object) {
        return std::unexpected(object.error());
    }
    if (auto once = no_repeats(value, path); !once) {
        return std::unexpected(once.error());
    }
    // All three are looked up before any is tested; the loop then reports the first failure in
    // this order.
    const auto name = member(value, "name", Kind::string, path);
    const auto written_mode = member(value, "mode", Kind::string, path);
    const auto colours = member(value, "colors", Kind::object, path);
    for (const auto* read : {&name, &written_mode, &colours}) {
        if (!*read) {
            return std::unexpected(read->error());
        }
    }
    // The theme's place in the document sets `mode`, and the written mode must agree, so a
    // document with its two themes swapped is turned down.
    const std::string_view wanted = mode == prefs::Mode::light ? "light" : "dark";
    if ((*written_mode)->text != wanted) {
        return failure(path + ".mode",
                       fmt::format("expected \"{}\", found \"{}\"", wanted, (*written_mode)->text));
    }
    // The first star opens the `expected`, the second follows the pointer into the tree.
    auto table = read_colours(**colours, path + ".colors");
    if (!table) {
        return std::unexpected(table.error());
    }
    return Theme{(*name)->text, mode, std::move(*table)};
}

} // namespace

std::optional<model::look::Rgba> Theme::colour(std::string_view key) const {
    // The map's `std::less<>` lets a `string_view` be looked up without building a string.
    if (const auto found = colours.find(key); found != colours.end()) {
        return found->second;
    }
    return std::nullopt;
}

// The span covers a constant table, so it stays valid for the whole run.
std::span<const ColourKey> colour_keys() {
    return keys;
}

std::expected<ThemeDocument, std::string> read_theme_document(std::string_view text) {
    // A valid document nests four containers (document, `themes`, theme, `colors`), so a depth of
    // eight leaves room while still bounding hostile or broken nesting.
    const auto tree = varnel::json::parse(text, {.max_depth = 8, .quote_input = false});
    if (!tree) {
        return std::unexpected(tree.error().to_string());
    }
    if (auto object = expect(*tree, Kind::object, "document"); !object) {
        return std::unexpected(object.error());
    }
    // Must come before the lookups below, which don't notice a repeated key.
    if (auto once = no_repeats(*tree, ""); !once) {
        return std::unexpected(once.error());
    }
    const auto name = member(*tree, "name", Kind::string, "");
    const auto themes = member(*tree, "themes", Kind::array, "");
    if (!name || !themes) {
        return std::unexpected(!name ? name.error() : themes.error());
    }
    // Exactly two are needed, because the loop below indexes both without a further check.
    if ((*themes)->elements.size() != 2) {
        return failure("themes", "expected a light and a dark theme");
    }
    ThemeDocument document{(*name)->text, {}};
    // Position decides the mode: element 0 is read as light and element 1 as dark.
    const std::array modes = {prefs::Mode::light, prefs::Mode::dark};
    for (std::size_t i = 0; i < modes.size(); ++i) {
        auto theme = read_theme((*themes)->elements[i], modes[i], fmt::format("themes[{}]", i));
        if (!theme) {
            return std::unexpected(theme.error());
        }
        // Themes are added in that same order, which `ThemeDocument` promises its users.
        document.themes.push_back(std::move(*theme));
    }
    return document;
}

} // namespace varnel_desktop::view::look
