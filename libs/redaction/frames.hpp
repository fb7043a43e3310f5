#pragma once
// Backtrace frames reduced to their structure: the names of our own code stay, paths, addresses, values and
// anything outside a plain symbol's characters become "…", and the frames of the unwinding machinery between
// a failure and the crash hook are left out.

#include <string>
#include <string_view>
#include <vector>

namespace varnel_redaction {

// One frame's symbol: a trailing "::h" with 16 hex digits cut, every character outside ASCII letters, digits
// and "_:<>{}()&*,[]' .-+#" as "…", and, when it has spaces, every word that is neither a keyword of C++'s
// symbol names nor holds one of ":<>{}()[]&*,+" as "…". At most 200 bytes; may be empty.
std::string frame(std::string_view text);

// The frames of a captured backtrace ("<number>: <symbol>" lines; the others, such as source positions,
// ignored) that follow the last machinery frame among the first 24 (all of them when none is), each through
// frame(), the empty ones dropped, at most 64.
std::vector<std::string> frames(std::string_view backtrace);

} // namespace varnel_redaction
