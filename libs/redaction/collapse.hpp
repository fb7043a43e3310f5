#pragma once
// The tidying of a redacted text: ellipses that only spaces, '-', '/', '.' and single quotes separate become
// one, and a text over its limit is cut on a character boundary and ends in "…".

#include <cstddef>
#include <string>
#include <string_view>

namespace varnel_redaction {

// At most `limit` bytes (at least the three of "…" when the text is cut); "a…/…-…b" becomes "a…b". Bytes that
// are not UTF-8 are read as U+FFFD.
std::string collapse(std::string_view text, std::size_t limit);

} // namespace varnel_redaction
