#pragma once
// Unicode text primitives on UTF-8 strings. Characters are Unicode scalar values; nothing here ever splits
// one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::text {

inline constexpr char32_t replacement_character = U'\uFFFD';

// The bytes as text: each invalid UTF-8 sequence becomes U+FFFD.
std::string from_bytes_lossy(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// Decodes the scalar value starting at `pos` of valid UTF-8 and advances `pos` past it.
char32_t next_scalar(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t scalar);

// Unicode White_Space.
bool is_white_space(char32_t c);

// Alphabetic, or a number of any kind (a digit, a letter number such as Ⅻ, another number such as ½).
bool is_alphanumeric(char32_t c);

std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

std::size_t scalar_count(std::string_view text);

// User-perceived characters: extended grapheme clusters (a flag, a letter with its combining accents).
std::size_t grapheme_count(std::string_view text);
// The first n grapheme clusters (the whole text when it has fewer).
std::string_view grapheme_prefix(std::string_view text, std::size_t n);

// Full Unicode case mappings, the same in every locale: one character may become several ("ß" upper-cases to
// "SS"), and a final sigma lower-cases to "ς".
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// The text written as a quoted string on one line: double quotes around it, a backslash before a quote or a
// backslash, and escapes for control characters (\n, \r, \t, \0 and \u{…} for the rest).
std::string quoted(std::string_view text);

} // namespace varnel::text
