#pragma once
// A failure message kept for its wording and structure, its data dropped: the words of summary_words.hpp,
// small counts and short decimals, and punctuation stay; quoted texts, other words, long or run-together
// numbers and every other character become "…".

#include <string>
#include <string_view>

namespace varnel_redaction {

// Of the message's first 4000 characters; at most 300 bytes. "failed to open \"/x\": No such file or
// directory" becomes "failed to open …: No such file or directory", "thread panicked at 12, 34" becomes
// "thread panicked at …, …".
std::string summary(std::string_view message);

} // namespace varnel_redaction
