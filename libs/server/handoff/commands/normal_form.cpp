/*
 * Brings spoken or typed wording to one form, so that commands and names can be compared as plain
 * strings. normalized runs the helpers in a fixed order, and the matching functions below it
 * expect a choice that has been through it already.
 */
#include "server/handoff/commands/normal_form.hpp"

#include "common/text.hpp"

#include <charconv>

namespace varnel_server::handoff::commands {
namespace text = varnel::text;

namespace {

std::string_view without_end_marks(std::string_view text) {
    while (!text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?')) {
        text.remove_suffix(1);
    }
    return text;
}

// The words, split at runs of Unicode white space, joined by one blank each.
std::string single_spaced(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // A blank is written only once a further word follows, so none ends up at either end of the
    // result; the command reader relies on this when it takes a non-empty rest as not blank.
    bool pending_blank = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        // next_scalar moves pos past the character, so start to pos spans its bytes, which are
        // copied as they are.
        const char32_t c = text::next_scalar(text, pos);
        if (text::is_white_space(c)) {
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) {
            out += ' ';
            pending_blank = false;
        }
        out.append(text.substr(start, pos - start));
    }
    return out;
}

std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0;;) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
}

} // namespace

std::string normalized(std::string_view text) {
    // Invalid UTF-8 is read with U+FFFD for the bad bytes, so the scalar walk below never runs off a
    // sequence.
    const std::string valid = text::from_bytes_lossy(text);
    // End marks go after the outer white space, which would hide them, and blanks are joined
    // before the replacement, which expects exactly one: " Hand off to  T three! " becomes "hand
    // off to t3".
    const std::string lower = text::to_lower(without_end_marks(text::trim(valid)));
    return replaced(replaced(single_spaced(lower), "t three", "t3"), "t 3", "t3");
}

// Reads a whole unsigned number with at most one leading plus: "+3" gives 3 and "0" gives 0, while
// "", "-1" and "++1" give none.
std::optional<std::uint64_t> read_position(std::string_view choice) {
    if (choice.starts_with('+')) {
        choice.remove_prefix(1);
    }
    if (choice.empty() || choice.front() < '0' || choice.front() > '9') {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(choice.data(), choice.data() + choice.size(), value);
    // from_chars stops at the first character that is no digit, so the end is checked to refuse
    // "2nd"; a number too large for 64 bits is refused through the error.
    if (error != std::errc() || end != choice.data() + choice.size()) {
        return std::nullopt;
    }
    return value;
}

// Only the project's side is normalized here, so the choice must come in normal form.
bool project_named(const Project& project, std::string_view choice) {
    return normalized(project.name) == choice || normalized(display_name(project)) == choice ||
           normalized(project.id) == choice;
}

bool identity_named(const Identity& identity, std::string_view choice) {
    return normalized(identity.name) == choice || identity.id == choice;
}

} // namespace varnel_server::handoff::commands
