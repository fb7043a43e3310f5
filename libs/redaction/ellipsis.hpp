#pragma once
// The one mark of everything redaction takes out: the ellipsis "…" (U+2026, three bytes of UTF-8).

#include <string>
#include <string_view>

namespace varnel_redaction {

inline constexpr std::string_view ellipsis = "\u2026";

// Whether the text, trailing white space aside, ends with the ellipsis.
bool ends_with_ellipsis(std::string_view text);

// Appends the ellipsis unless `out` already ends with one, trailing white space aside: a run of dropped
// pieces shows as one mark.
void elide(std::string& out);

} // namespace varnel_redaction
