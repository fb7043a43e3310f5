#pragma once
// UTF-8 text as the redaction reads it, on ICU. Every operation takes any bytes: an ill-formed sequence reads
// as one U+FFFD, so nothing a crash leaves behind can make a step fail or read past its text.

#include <cstddef>
#include <string>
#include <string_view>

namespace varnel_redaction::unicode {

// The bytes as well-formed UTF-8: each ill-formed sequence becomes U+FFFD.
std::string valid(std::string_view bytes);

// The character at `pos`, moving `pos` past it; an ill-formed sequence is one U+FFFD.
char32_t next(std::string_view text, std::size_t& pos);

// Unicode White_Space.
bool is_white_space(char32_t c);

std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);

std::size_t char_count(std::string_view text);

// The first `count` characters (the whole text when it has fewer).
std::string_view char_prefix(std::string_view text, std::size_t count);

} // namespace varnel_redaction::unicode
