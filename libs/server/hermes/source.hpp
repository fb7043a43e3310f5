#pragma once
// The bracketed lines in front of every text handed to an agent: where the text came from (device, typed or
// dictated) and, when the capture carried one, where the user was and how long ago.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace varnel_server::traits {
struct Source;
}

namespace varnel_server::hermes {

// One clean line of at most `max_chars` characters, safe inside the bracketed lines: brackets and "·"
// dropped, control characters and runs of white space made single spaces, no white space at either end.
std::string one_line(std::string_view text, std::size_t max_chars);

// "[Varnel · Linux computer · typed]", or the dictated form with its note on speech-to-text.
std::string source_line(const traits::Source& source);

// The text as an agent receives it: the source line, the location line when there is a place, a blank line,
// then the text unchanged. `now` tells the location's age.
std::string with_source(const traits::Source& source, std::string_view text,
                        std::chrono::system_clock::time_point now);
std::string with_source(const traits::Source& source, std::string_view text);

} // namespace varnel_server::hermes
