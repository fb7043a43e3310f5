#pragma once
// Cutting and tidying texts for titles, steps, approval cards and compact replies. Characters are Unicode
// scalar values; none is ever split.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::text {

// Up to and including the first . ! or ? that white space or the end follows; nothing when there is none.
std::optional<std::string_view> first_sentence(std::string_view text);

// The text up to its first line feed (without a carriage return just before it), or all of it.
std::string_view first_line(std::string_view text);

// The first n characters (the whole text when it is shorter).
std::string_view prefix(std::string_view text, std::size_t n);

// Runs of white space become one blank; none at either end.
std::string one_line(std::string_view text);

// At most m characters: a longer text is cut to m - 1, loses its trailing white space and gets "…".
std::string ellipsize(std::string_view text, std::size_t m);

} // namespace varnel_server::text
