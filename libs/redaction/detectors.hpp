#pragma once
// The shapes of personal data that no list of known values covers: e-mail addresses, network addresses and
// random-looking runs (keys, tokens, hashes). Each is one pass over the text; any text is accepted.

#include <string_view>

namespace varnel_redaction {

// A token (cut at white space and at the characters " ' ( ) , ; < > [ ] ` { }) whose first '@' is not its
// first character and is followed by a '.' and then something other than dots: trailing dots end a sentence,
// not the address, so "mail bob@example.com." holds one.
bool has_email_address(std::string_view text);

// A run of digits and dots with four consecutive parts of 1 to 3 digits, each at most 255 ("10.0.0.12",
// "1.2.3.4.5"; not "1.2.3" nor "300.1.1.1").
bool has_ipv4(std::string_view text);

// A run of hex digits and ':' whose parts (empty ones dropped) are each at most 4 long, which holds a digit,
// and has at least 3 parts when it contains "::", else at least 6 ("fe80::1:2"; not "fe80::1",
// "12:34:56" nor "aa:bb:cc:dd:ee:ff").
bool has_ipv6(std::string_view text);

// A run of at least 24 ASCII letters, digits, '+', '/', '_' and '-' with an upper-case letter, a lower-case
// letter and two digits; or a run of at least 32 hex digits with 4 decimal digits and 4 letters. A UUID in
// one letter case fails both.
bool has_random_run(std::string_view text);

} // namespace varnel_redaction
