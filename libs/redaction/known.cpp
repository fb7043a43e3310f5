/*
 * Builds the list of values to hide, cleaned and ordered once in the constructor. The two
 * factories only gather raw values and leave trimming, dropping and sorting to it.
 */
#include "redaction/known.hpp"

#include "redaction/this_process.hpp"
#include "redaction/unicode.hpp"

#include <algorithm>

namespace varnel_redaction {

namespace {

constexpr std::size_t fewest_characters = 3;

} // namespace

Known::Known(const std::vector<std::string>& values) {
    for (const auto& value : values) {
        const std::string text = unicode::valid(value);
        const std::string_view trimmed = unicode::trim(text);
        // The minimum counts characters, while the sort below compares bytes: "zoë" passes with 3
        // characters and sorts as 4 bytes.
        if (unicode::char_count(trimmed) >= fewest_characters) {
            values_.emplace_back(trimmed);
        }
    }
    std::stable_sort(values_.begin(), values_.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    values_.erase(std::unique(values_.begin(), values_.end()), values_.end());
}

Known Known::basic() {
    return Known(identifying_values());
}

Known Known::this_mac(const std::vector<std::string>& secrets,
                      const std::optional<std::string>& computer_name) {
    std::vector<std::string> values = secrets;
    const auto own = identifying_values();
    values.insert(values.end(), own.begin(), own.end());
    if (computer_name) {
        values.push_back(*computer_name);
    }
    return Known(values);
}

} // namespace varnel_redaction
