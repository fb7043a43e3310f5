/*
 * Replaces escaped UTF-16 surrogates that have no partner, in a single pass that copies text only
 * once it finds one.
 */
#include "server/text/json.hpp"

#include "common/encoding.hpp"

namespace varnel_server::text::json {
namespace {

bool is_high(std::uint16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low(std::uint16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::optional<std::uint16_t> escaped_unit(std::string_view json, std::size_t pos) {
    // The first test keeps the unsigned subtraction from wrapping when `pos` lies past the end.
    if (pos > json.size() || json.size() - pos < 6 || json[pos] != '\\' || json[pos + 1] != 'u') {
        return std::nullopt;
    }
    std::uint16_t unit = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        const int d = varnel::encoding::hex_digit(json[i]);
        if (d < 0) {
            return std::nullopt;
        }
        unit = static_cast<std::uint16_t>((unit << 4) | d);
    }
    return unit;
}

std::variant<std::string_view, std::string> without_lone_surrogates(std::string_view json) {
    std::string repaired;
    std::size_t copied = 0; // bytes of `json` already in `repaired`
    bool changed = false;
    for (std::size_t pos = 0; pos < json.size();) {
        if (json[pos] != '\\') {
            ++pos;
            continue;
        }
        const auto unit = escaped_unit(json, pos);
        if (!unit) {
            pos += 2; // an escaped backslash is never the start of an escape
            continue;
        }
        if (is_high(*unit)) {
            const auto next = escaped_unit(json, pos + 6);
            if (next && is_low(*next)) {
                pos += 12;
                continue;
            }
        }
        if (is_high(*unit) || is_low(*unit)) {
            repaired.append(json.substr(copied, pos - copied)).append("\\ufffd");
            copied = pos + 6;
            changed = true;
        }
        pos += 6;
    }
    // The view borrows the caller's buffer, so it must not outlive it; a repaired string owns its
    // bytes.
    if (!changed) {
        return json;
    }
    repaired.append(json.substr(copied));
    return repaired;
}

} // namespace varnel_server::text::json
