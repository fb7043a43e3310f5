/*
 * Splits an agent's answer into a compact line and a full text. The watch line is tried first,
 * then the first sentence, then the first line, and just the compact form is clipped.
 */
#include "server/hermes/reply.hpp"

#include "common/regex.hpp"
#include "common/text.hpp"
#include "server/text/cutting.hpp"

#include <fmt/format.h>

namespace varnel_server::hermes {
namespace {

constexpr std::size_t compact_clusters = 120;

// Group 1 is the compact line, group 2 everything after the line breaks that end it.
const varnel::regex::Regex& watch_line() {
    // Built once, on the first call. The asterisks allow for Markdown bold, and case does not
    // matter: "**watch:** Yes.\n\nIt is." gives "Yes." and "It is.".
    static const auto pattern =
        varnel::regex::Regex::constant(R"(^\**(?i:watch):\**\s*(.+?)\s*(?:\n+|$)((?s:.*))$)");
    return pattern;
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
        // An answer that is nothing but the watch line uses it, unclipped, as the full form too.
        return ReplyForms{clip(line), std::string(rest.empty() ? line : rest)};
    }
    const std::string_view piece = text::first_sentence(whole).value_or(text::first_line(whole));
    return ReplyForms{clip(trim(piece)), std::string(whole)};
}

} // namespace varnel_server::hermes
