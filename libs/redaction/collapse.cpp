/*
 * Rebuilds the text in one pass, copying each character except an ellipsis, which append_mark may
 * fold into the one before it. The limit is applied last, so merging can spare a text the cut.
 */
#include "redaction/collapse.hpp"

#include "redaction/ascii.hpp"
#include "redaction/ellipsis.hpp"
#include "redaction/unicode.hpp"

namespace varnel_redaction {

namespace {

constexpr std::string_view between_marks = " -/.'";

// Appends an ellipsis, or merges it into one that only separators keep from the end of `out`.
void append_mark(std::string& out) {
    std::size_t end = out.size();
    while (end > 0 && between_marks.find(out[end - 1]) != std::string_view::npos) {
        --end;
    }
    // With "a…/" in `out` the slash is dropped and the old mark serves for both; in "a - " no mark
    // is found, so the separators stay.
    if (std::string_view(out).substr(0, end).ends_with(ellipsis)) {
        out.resize(end);
    } else {
        out.append(ellipsis);
    }
}

} // namespace

std::string collapse(std::string_view text, std::size_t limit) {
    const std::string valid = unicode::valid(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t pos = 0; pos < valid.size();) {
        const std::size_t start = pos;
        unicode::next(valid, pos);
        const std::string_view c = std::string_view(valid).substr(start, pos - start);
        if (c == ellipsis) {
            append_mark(out);
        } else {
            out.append(c);
        }
    }
    if (out.size() > limit) {
        std::size_t cut = limit > ellipsis.size() ? limit - ellipsis.size() : 0;
        // Steps back to the first byte of a character, so the cut does not leave half of one.
        while (cut > 0 && ascii::is_continuation(out[cut])) {
            --cut;
        }
        out.resize(cut);
        out.append(ellipsis);
    }
    return out;
}

} // namespace varnel_redaction
