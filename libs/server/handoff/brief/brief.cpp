/*
 * Turns a thread into the text and the identity of a handoff. The brief and the title both look at
 * captures through commands::context_capture and skip those it yields nothing for, while the
 * fingerprint hashes the list it is given without that filter. The brief grows block by block, and
 * its size is checked after each block, so the work stops at the first one that passes the limit.
 */
#include "server/handoff/brief/brief.hpp"

#include "common/crypto.hpp"
#include "common/encoding.hpp"
#include "common/text.hpp"
#include "server/handoff/commands/context.hpp"
#include "server/handoff/request_check.hpp"
#include "server/text/cutting.hpp"

#include <array>
#include <optional>

namespace varnel_server::handoff::brief {
namespace text = varnel::text;

namespace {

constexpr std::string_view quote_mark = "> ";

// The line breaks a reader may honour: each one is followed by a quote mark, so a line that looks like a
// block's heading ("Assistant:") stays inside the quote.
constexpr std::array<std::string_view, 7> line_breaks{"\n", "\r", "\v", "\f", "\u0085", "\u2028", "\u2029"};

// Gives the length in bytes of the line break that starts at pos, or 0 when none does. "\r\n" is
// tried first and counts as one break; matched as a lone "\r", it would get a quote mark between
// its two bytes.
std::size_t line_break_at(std::string_view text, std::size_t pos) {
    if (text.substr(pos).starts_with("\r\n")) {
        return 2;
    }
    for (const std::string_view line_break : line_breaks) {
        if (text.substr(pos).starts_with(line_break)) {
            return line_break.size();
        }
    }
    return 0;
}

// The text with every line, the first included, behind a quote mark; nothing of it is changed otherwise.
std::string quoted(std::string_view text) {
    // The first line follows no break, so its mark is written up front: "a\nb" becomes "> a\n> b",
    // and an empty text becomes "> " alone.
    std::string out(quote_mark);
    out.reserve(text.size() + text.size() / 16 + quote_mark.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (const std::size_t length = line_break_at(text, pos); length > 0) {
            out.append(text.substr(pos, length));
            out.append(quote_mark);
            pos += length;
        } else {
            out += text[pos++];
        }
    }
    return out;
}

bool blank(const std::optional<std::string>& text) {
    return !text || text::trim(*text).empty();
}

// Appends one block; true when the brief has grown past the cut.
bool append_block(std::string& brief, std::string_view heading, std::string_view said) {
    brief.append(heading);
    brief.append(":\n");
    brief.append(quoted(said));
    brief.append("\n\n");
    return brief.size() > brief_cut_bytes;
}

void cut(std::string& brief) {
    std::size_t end = brief_cut_bytes;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to a
    // character's first byte: a three-byte character that starts at 31,999 is dropped whole. The
    // brief must be longer than the limit on entry, or brief[end] would not be a byte of its text.
    while (end > 0 && (static_cast<unsigned char>(brief[end]) & 0xC0) == 0x80) {
        --end;
    }
    brief.resize(end);
    brief.append(truncation_note);
}

} // namespace

std::string brief_for_mode(const wire::Conversation& thread, InteractionMode mode) {
    std::string brief(mode == InteractionMode::work ? work_preamble : plan_preamble);
    for (const wire::Capture& capture : thread.captures) {
        const auto view = commands::context_capture(capture);
        if (!view) {
            continue;
        }
        if (!blank(view->transcript) && append_block(brief, "User", *view->transcript)) {
            // The note has to stay last, so no block may follow a cut.
            cut(brief);
            break;
        }
        if (!blank(view->reply) && append_block(brief, "Assistant", *view->reply)) {
            cut(brief);
            break;
        }
    }
    return brief;
}

std::string title(const wire::Conversation& thread) {
    for (const wire::Capture& capture : thread.captures) {
        const auto view = commands::context_capture(capture);
        if (view && !blank(view->transcript)) {
            return std::string(varnel_server::text::prefix(*view->transcript, max_title_characters));
        }
    }
    return std::string(default_title);
}

std::string fingerprint(const std::vector<wire::Capture>& captures) {
    std::vector<wire::Capture> unread = captures;
    // The mark is cleared on a copy, so reading a reply does not change the revision and the
    // caller's list stays as it was.
    for (wire::Capture& capture : unread) {
        capture.reply_read = false;
    }
    const std::string bytes = wire::write(unread);
    return varnel::encoding::hex(
        varnel::crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

} // namespace varnel_server::handoff::brief
