/*
 * Both functions trim trailing white space only in a view, so `out` keeps its spaces before a new
 * mark.
 */
#include "redaction/ellipsis.hpp"

#include "redaction/unicode.hpp"

namespace varnel_redaction {

bool ends_with_ellipsis(std::string_view text) {
    return unicode::trim_end(text).ends_with(ellipsis);
}

void elide(std::string& out) {
    if (!ends_with_ellipsis(out)) {
        out.append(ellipsis);
    }
}

} // namespace varnel_redaction
