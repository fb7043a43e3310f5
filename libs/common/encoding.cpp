/*
 * Converts bytes to and from text in hexadecimal, percent escapes and base64. The strict decoders
 * give nothing at the first fault and no partial result, while percent_decode keeps what it cannot
 * decode. The URL-safe base64 pair only translates characters and padding around the standard
 * pair, so the canonical checks live in from_base64 alone.
 */
#include "common/encoding.hpp"

namespace varnel::encoding {
namespace {

constexpr char digits[] = "0123456789abcdef";
constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of base64_alphabet: 'A' is 0, 'a' 26, '0' 52. '=' gives -1 like any foreign
// character, so padding must be handled before this is asked.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

} // namespace

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // High half first: 0xA7 gives 'a', then '7'.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

std::string hex(std::string_view bytes) {
    return hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit(text[i]);
        const int lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two more characters, so a '%' among the last two is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit(text[i + 1]);
            const int low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                // Skips the two digits; the loop steps over the '%'. Decoded output is not read
                // again, so "%2541" becomes "%41" and not "A".
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string base64(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 1 to 3 bytes take 4 characters, 4 bytes take 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        // Cuts the 24 bits into four indices of 6 bits, highest first.
        for (int shift = 18; shift >= 0; shift -= 6) {
            out.push_back(base64_alphabet[(group >> shift) & 0x3F]);
        }
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero, which gives the zero unused bits from_base64 insists on.
        // The single byte 0x4D makes 0x4D0000, indices 19 and 16, hence "TQ==".
        const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out.push_back(base64_alphabet[(group >> 18) & 0x3F]);
        out.push_back(base64_alphabet[(group >> 12) & 0x3F]);
        out.push_back(rest == 2 ? base64_alphabet[(group >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // The length is a multiple of 4 and not zero here, so the second character from the end
        // exists.
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Only the last group may be padded. An '=' anywhere else, or a third one at the end,
        // reaches base64_value and is refused.
        const std::size_t data_chars = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            int value = 0;
            if (j < data_chars) {
                value = base64_value(text[i + j]);
                if (value < 0) {
                    return std::nullopt;
                }
            }
            // Padding adds six zero bits, so a short group lines up like a full one: "TWE=" gives
            // 0x4D6100, bytes 0x4D and 0x61. "TWF=" gives 0x4D6140, whose leftover bits fail the
            // check below.
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // One "=" leaves 2 low bits of the last character unused, two leave 4: they must be zero.
        if (last && padding > 0 && (group & (padding == 1 ? 0xFFu : 0xFFFFu)) != 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        // Two data characters carry one byte, three carry two and four carry three.
        if (data_chars > 2) {
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        }
        if (data_chars > 3) {
            out.push_back(static_cast<std::uint8_t>(group));
        }
    }
    return out;
}

std::string base64url(std::span<const std::uint8_t> bytes) {
    std::string out = base64(bytes);
    while (!out.empty() && out.back() == '=') {
        out.pop_back();
    }
    for (char& c : out) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> from_base64url(std::string_view text) {
    // A single character left over would hold only six bits: never a whole byte.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string standard;
    standard.reserve(text.size() + 2);
    for (const char c : text) {
        // These belong to the standard alphabet, and from_base64 would accept them, so they must
        // be refused before the translation.
        if (c == '+' || c == '/' || c == '=') {
            return std::nullopt;
        }
        standard.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
    }
    // Lengths leaving 2 or 3 over get two or one '='. The outer % 4 turns 4 into 0 for text that
    // already fills its groups.
    standard.append((4 - text.size() % 4) % 4, '=');
    return from_base64(standard);
}

} // namespace varnel::encoding
