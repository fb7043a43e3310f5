#pragma once
// Reading and writing `application/x-www-form-urlencoded` text (query strings, form bodies) by the WHATWG URL
// Standard's rules. Its reading takes any input: Boost.URL's query parser refuses bytes a URI may not hold
// ('|', '"', a space) and escapes that are not two hex digits, while a browser, curl or a request line can
// still send them.

#include <string>
#include <string_view>
#include <vector>

namespace varnel::form {

struct Pair {
    std::string key;
    std::string value;
};

// The pairs in order: split at '&', empty pieces skipped, key and value split at the first '=' (a piece
// without one has the empty value), '+' read as a space, each "%XX" of two hex digits decoded (any other '%'
// kept as it stands), and bytes that do not form UTF-8 replaced by U+FFFD.
std::vector<Pair> parse(std::string_view text);

// "key=value" pairs joined with '&': ASCII letters and digits and "*-._" kept, a space written as '+', every
// other byte as '%' and two upper-case hex digits.
std::string encode(const std::vector<Pair>& pairs);

} // namespace varnel::form
