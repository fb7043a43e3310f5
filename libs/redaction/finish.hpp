#pragma once
// The last step of every text a diagnostic carries: the known values hidden, then the whole field tested for
// what must never leave the computer.

#include "redaction/known.hpp"

#include <string>
#include <string_view>

namespace varnel_redaction {

// First every value of `known`, in its order, becomes "…" wherever it occurs in any letter case (matched
// occurrence by occurrence, so a character whose lower case changes length elsewhere in the text changes
// nothing); a short value (at most 5 bytes, no '/' nor space) only as a whole word. Then the result is
// replaced by a single "…" when it holds a credential prefix, "bearer ", "://", a path of another user or of
// a private place, begins with "~/", or holds an e-mail address, a network address or a random run; else it
// is returned. Bytes that are not UTF-8 are read as U+FFFD.
std::string finish(std::string_view text, const Known& known);

} // namespace varnel_redaction
