#include "server/hermes/reply.hpp"

#include "common/regex.hpp"
#include "common/text.hpp"
#include "server/text.hpp"

#include <fmt/format.h>

namespace varnel_server::hermes {
namespace {

constexpr std::size_t compact_clusters = 120;

// Group 1 is the compact line, group 2 everything after the line breaks that end it.
const varnel::regex::Regex& watch_line() {
    static const auto pattern =
        varnel::regex::Regex::constant(R"(^\**(?i:watch):\**\s*(.+?)\s*(?:\n+|$)((?s:.*))$)");
    return pattern;
}

// The text up to its first line feed (and a carriage return just before it), or all of it.
std::string_view first_line(std::string_view text) {
    const std::size_t feed = text.find('\n');
    if (feed == std::string_view::npos) {
        return text;
    }
    std::string_view line = text.substr(0, feed);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line;
}

} // namespace

std::string clip(std::string_view text) {
    if (varnel::text::grapheme_count(text) <= compact_clusters) {
        return std::string(text);
    }
    return fmt::format("{}…",
                       varnel::text::trim_end(varnel::text::grapheme_prefix(text, compact_clusters - 1)));
}

ReplyForms split_reply(std::string_view answer) {
    using varnel::text::trim;
    const std::string_view whole = trim(answer);
    if (const auto match = watch_line().find(whole)) {
        const std::string_view line = trim(match->group(1).value_or(""));
        const std::string_view rest = trim(match->group(2).value_or(""));
        return ReplyForms{clip(line), std::string(rest.empty() ? line : rest)};
    }
    const std::string_view piece = text::first_sentence(whole).value_or(first_line(whole));
    return ReplyForms{clip(trim(piece)), std::string(whole)};
}

} // namespace varnel_server::hermes
