#pragma once
// The text of `preferences.json`: read strictly, written in its one layout (two-space indent, the fields in
// their order, 32-bit numbers in their shortest form with ".0" on whole numbers, no final line break).

#include "prefs/prefs.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::prefs {

// The record in the text, or what is wrong with it ("sidebar_width: invalid type: string \"x\", expected
// f32 at line 3 column 20"). A key of the record missing from the text takes its default, except
// `setup_hidden` and `login_item_explained`, which read as true.
[[nodiscard]] std::expected<Prefs, std::string> read_prefs(std::string_view text);

// The file's text; none when a text in the record can't be written (not UTF-8).
std::optional<std::string> prefs_text(const Prefs& prefs);

} // namespace varnel_desktop::prefs
