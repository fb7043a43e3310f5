#pragma once
// The words a failure message may keep: the wording of the runtime's, the system's, the JSON reader's and our
// own messages, never a name or a value.

#include <string_view>

namespace varnel_redaction {

// Whether the word (ASCII letters, digits and '_') is one of them, exactly, letter case included.
bool is_summary_word(std::string_view word);

} // namespace varnel_redaction
