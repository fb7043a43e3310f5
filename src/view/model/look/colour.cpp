/*
 * Reads a colour text by its form: a leading `#` goes to the hex digits, `white` is fixed, and the
 * rest is taken apart for the palette table. There the opacity is cut off at the slash first, then
 * the hue is parted from the scale at the last hyphen. The small number readers return none on bad
 * input, and their callers turn that into an error quoting the whole text.
 */
#include "view/model/look/colour.hpp"

#include "common/encoding.hpp"

#include <charconv>
#include <fmt/format.h>

namespace varnel_desktop::view::model::look {

namespace {

[[nodiscard]] std::expected<Rgba, std::string> refuse(std::string_view text, std::string_view why) {
    return std::unexpected(fmt::format("`{}` is not a colour: {}", text, why));
}

// Needs two characters, as it indexes unchecked; the length test in `from_hex` ensures them.
std::optional<std::uint8_t> hex_byte(std::string_view two) {
    const int high = varnel::encoding::hex_digit(two[0]);
    const int low = varnel::encoding::hex_digit(two[1]);
    if (high < 0 || low < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(high * 16 + low);
}

[[nodiscard]] std::expected<Rgba, std::string> from_hex(std::string_view text) {
    const std::string_view digits = text.substr(1);
    if (digits.size() != 6 && digits.size() != 8) {
        return refuse(text, "a hex colour has 6 or 8 digits");
    }
    // Alpha starts opaque and stays so for six digits; `#ff000080` overwrites it with 128.
    std::uint8_t parts[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < digits.size() / 2; ++i) {
        const auto byte = hex_byte(digits.substr(i * 2, 2));
        if (!byte) {
            return refuse(text, "not a hexadecimal digit");
        }
        parts[i] = *byte;
    }
    return Rgba{parts[0], parts[1], parts[2], parts[3]};
}

std::optional<int> whole_number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used, so `60%` is refused. A minus sign is accepted, hence the range
    // check on the opacity.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

[[nodiscard]] std::expected<Rgba, std::string> from_palette(std::string_view text) {
    std::string_view name = text;
    std::optional<int> opacity;
    if (const auto slash = name.find('/'); slash != std::string_view::npos) {
        opacity = whole_number(name.substr(slash + 1));
        if (!opacity || *opacity < 0 || *opacity > 100) {
            return refuse(text, "the opacity is a percentage from 0 to 100");
        }
        name = name.substr(0, slash);
    }
    const auto hyphen = name.rfind('-');
    if (hyphen == std::string_view::npos) {
        return refuse(text, "neither a hex colour, \"white\" nor a palette colour");
    }
    const auto scale = whole_number(name.substr(hyphen + 1));
    const auto colour = scale ? palette_colour(name.substr(0, hyphen), *scale) : std::nullopt;
    if (!colour) {
        return refuse(text, "no such palette colour");
    }
    Rgba result = *colour;
    if (opacity) {
        // Adding 50 rounds to the nearest: 60 gives 15350 / 100 = 153, and 50 gives 128 instead of
        // 127.
        result.alpha = static_cast<std::uint8_t>((*opacity * 255 + 50) / 100);
    }
    return result;
}

} // namespace

std::expected<Rgba, std::string> parse_colour(std::string_view text) {
    if (text.starts_with('#')) {
        return from_hex(text);
    }
    // Matches the bare word only: `white/50` goes on to `from_palette` and is refused for want of
    // a hyphen.
    if (text == "white") {
        return Rgba{255, 255, 255, 255};
    }
    return from_palette(text);
}

} // namespace varnel_desktop::view::model::look
