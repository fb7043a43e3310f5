#pragma once
// An app version as a diagnostic may show it: its numbers and their dots and parentheses, nothing else.

#include <string>
#include <string_view>

namespace varnel_redaction {

// The words (split at white space) that hold an ASCII digit, of the first 40 digits, spaces, '.', '(' and
// ')', joined with single spaces: "0.1.0 (1027)" stays, "v2.4" is "2.4". A word in which a dropped character
// lies between two kept ones would come out as a number that never was ("Version 2.4 (Build 7A12)" as
// "2.4 712)"), so such a word empties the whole text instead.
std::string version(std::string_view text);

} // namespace varnel_redaction
