/*
 * Walks the bytes one code point at a time with ICU's U8_NEXT, which moves `at` forward itself and
 * leaves a negative `c` for an ill-formed or cut-off sequence. Empty input counts as valid.
 */
#include "diagnostics/ips/utf8.hpp"

#include <cstdint>
#include <unicode/utf8.h>

namespace varnel_desktop::diagnostics::ips {

bool is_utf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t at = 0;
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(data, at, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

} // namespace varnel_desktop::diagnostics::ips
