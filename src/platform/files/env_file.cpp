/*
 * Walks the text line by line and passes the value of each matching assignment through a small
 * unquoting pass. A later match replaces an earlier one, so the whole text is read before the
 * answer is known.
 */
#include "platform/files/env_file.hpp"

#include "common/text.hpp"

namespace varnel_desktop::platform::files {

namespace {

// `quote` holds the quote now open, or null outside quotes, so quoted and bare pieces join: `a"b
// c"'\d'` gives `ab c\d`. A backslash at the very end is kept.
std::string unquoted(std::string_view value) {
    std::string out;
    char quote = '\0';
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == '\'') {
            if (c == '\'') {
                quote = '\0';
            } else {
                out += c;
            }
        } else if (c == '\\' && i + 1 < value.size()) {
            out += value[++i];
        } else if (c == '"' && quote == '"') {
            quote = '\0';
        } else if ((c == '"' || c == '\'') && quote == '\0') {
            quote = c;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::optional<std::string> env_file_value(std::string_view text, std::string_view key) {
    std::optional<std::string> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = varnel::text::trim(text.substr(0, end));
        // The last line may lack a break; `npos + 1` would wrap to 0 and read the same text
        // forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto equals = line.find('=');
        if (equals != std::string_view::npos && varnel::text::trim(line.substr(0, equals)) == key) {
            found = unquoted(varnel::text::trim(line.substr(equals + 1)));
        }
    }
    return found;
}

} // namespace varnel_desktop::platform::files
