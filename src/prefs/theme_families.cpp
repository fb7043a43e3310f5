/*
 * Keeps the fixed table of theme families and looks families up by id. Both functions refer into
 * the same constant table, so their results stay valid for the whole run, and its first row is the
 * fallback.
 */
#include "prefs/theme_families.hpp"

#include <algorithm>
#include <array>

namespace varnel_desktop::prefs::themes {

namespace {

constexpr std::array<Family, 5> all = {{
    {"varnel", "Varnel", "Varnel Light", "Varnel Dark"},
    {"high-contrast", "High contrast", "High contrast Light", "High contrast Dark"},
    {"purple", "Purple", "Purple Light", "Purple Dark"},
    {"ocean", "Ocean (from T3 Code)", "Ocean Light", "Ocean Dark"},
    {"grove", "Grove (from T3 Code)", "Grove Light", "Grove Dark"},
}};

} // namespace

std::span<const Family> families() {
    return all;
}

const Family& family(std::string_view id) {
    // The match is exact and case-sensitive: "Ocean" does not find "ocean" and gives "varnel".
    const auto* found = std::ranges::find(all, id, &Family::id);
    return found == all.end() ? all.front() : *found;
}

} // namespace varnel_desktop::prefs::themes
