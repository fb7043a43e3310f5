/*
 * Lower-cases a text through ICU and keeps the recorded edits as spans, which original_offset()
 * searches to map positions back. The spans lie in text order and cover both texts.
 */
#include "redaction/lower_cased.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/stringpiece.h>

namespace varnel_redaction {

LowerCased::LowerCased(std::string_view original) : original_size_(original.size()) {
    icu::Edits edits;
    UErrorCode status = U_ZERO_ERROR;
    if (original.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        icu::StringByteSink<std::string> sink(&text_, static_cast<std::int32_t>(original.size()));
        icu::CaseMap::utf8ToLower(
            "", 0, icu::StringPiece(original.data(), static_cast<std::int32_t>(original.size())), sink,
            &edits, status);
    } else {
        status = U_INDEX_OUTOFBOUNDS_ERROR;
    }
    if (U_SUCCESS(status)) {
        // The fine iterator reports neighbouring changes separately, so in "ABC" every letter's
        // start can be mapped. "aİb" gives spans starting at 0, 1 and 3 in the original and at 0,
        // 1 and 4 in the lower case.
        auto it = edits.getFineIterator();
        while (it.next(status) && U_SUCCESS(status)) {
            spans_.push_back({static_cast<std::size_t>(it.sourceIndex()),
                              static_cast<std::size_t>(it.destinationIndex()),
                              static_cast<std::size_t>(it.newLength()), it.hasChange() != 0});
        }
    }
    if (U_FAILURE(status)) {
        // Without ICU's answer the text stands for itself: matching is then exact, never wrong.
        text_.assign(original);
        // Replaces any spans already gathered with a single unchanged one, under which every
        // offset maps to itself.
        spans_.assign({{0, 0, original.size(), false}});
    }
}

std::optional<std::size_t> LowerCased::original_offset(std::size_t offset) const {
    if (offset >= text_.size()) {
        return offset == text_.size() ? std::optional(original_size_) : std::nullopt;
    }
    // The last span that starts at or before the offset.
    auto span = std::upper_bound(spans_.begin(), spans_.end(), offset,
                                 [](std::size_t at, const Span& s) { return at < s.lowered; });
    if (span == spans_.begin()) {
        return std::nullopt;
    }
    --span;
    if (offset == span->lowered) {
        return span->original;
    }
    // Inside a changed character there is no matching place: in "aİb" offset 4 maps to 3, but
    // offsets 2 and 3 give none.
    if (span->changed || offset >= span->lowered + span->lowered_length) {
        return std::nullopt;
    }
    return span->original + (offset - span->lowered);
}

} // namespace varnel_redaction
