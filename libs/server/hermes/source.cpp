/*
 * Builds the header lines that precede a text on its way to an agent. `with_source` puts the
 * source line first, adds a location line when a usable place is left after cleaning, and then
 * appends the text untouched. Device and place names pass through `one_line`, so that they cannot
 * break the bracketed layout.
 */
#include "server/hermes/source.hpp"

#include "common/text.hpp"
#include "common/time.hpp"
#include "server/text/cutting.hpp"
#include "server/worker_interfaces.hpp"

#include <fmt/format.h>

namespace varnel_server::hermes {
namespace {

constexpr std::size_t device_chars = 32;
constexpr std::size_t place_chars = 64;
constexpr std::string_view dictation_note =
    "dictated: speech-to-text, so words may be misheard or misspelled. Infer what was meant.";

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The two fixed names are matched on the raw text, before any cleaning. Other names are cleaned
// and cut to 32 characters; one with nothing left, such as "[]", becomes "unknown device".
std::string device_label(const std::string& device) {
    if (device == "desktop") {
        return "Linux computer";
    }
    if (device == "Apple Watch") {
        return "Watch";
    }
    std::string cleaned = one_line(device, device_chars);
    if (cleaned.empty() || cleaned == "unknown") {
        return "unknown device";
    }
    return cleaned;
}

// Divisions round down: 59 s is "just now", 3599 s is "59 min ago", 172799 s is "47 h ago" and
// 172800 s is "2 days ago". A time in the future gives a negative age and so "just now".
std::string age_text(std::chrono::seconds age) {
    const auto seconds = age.count();
    if (seconds < 60) {
        return "just now";
    }
    if (seconds < 3600) {
        return fmt::format("{} min ago", seconds / 60);
    }
    if (seconds < 172800) {
        return fmt::format("{} h ago", seconds / 3600);
    }
    return fmt::format("{} days ago", seconds / 86400);
}

} // namespace

std::string one_line(std::string_view raw, std::size_t max_chars) {
    // Names arrive from clients; a malformed one is read leniently rather than walked past its end.
    const std::string valid = varnel::text::from_bytes_lossy(raw);
    std::string kept;
    kept.reserve(valid.size());
    for (std::size_t pos = 0; pos < valid.size();) {
        const char32_t c = varnel::text::next_scalar(valid, pos);
        if (c == U'[' || c == U']' || c == U'\u00B7') {
            continue;
        }
        // A control character becomes a space instead of vanishing, so the words around it stay
        // apart: "Mac[1]", a tab and "Pro" end as "Mac1 Pro".
        varnel::text::append_utf8(kept, is_control(c) ? U' ' : c);
    }
    const std::string joined = text::one_line(kept);
    // Trimmed after the cut, because the cut may fall right behind a space.
    return std::string(varnel::text::trim_end(text::prefix(joined, max_chars)));
}

std::string source_line(const traits::Source& source) {
    const std::string label = device_label(source.device);
    if (source.dictated) {
        return fmt::format("[Varnel · {} · {}]", label, dictation_note);
    }
    return fmt::format("[Varnel · {} · typed]", label);
}

std::string with_source(const traits::Source& source, std::string_view text,
                        std::chrono::system_clock::time_point now) {
    const std::string line = source_line(source);
    if (source.location) {
        const std::string place = one_line(source.location->place, place_chars);
        if (!place.empty()) {
            // A time that cannot be parsed costs only the age; the place is still given.
            const auto at = varnel::time::parse_rfc3339(source.location->at);
            const std::string location =
                at ? fmt::format("[Location: {} · {}]", place,
                                 age_text(std::chrono::duration_cast<std::chrono::seconds>(now - *at)))
                   : fmt::format("[Location: {}]", place);
            return fmt::format("{}\n{}\n\n{}", line, location, text);
        }
    }
    return fmt::format("{}\n\n{}", line, text);
}

std::string with_source(const traits::Source& source, std::string_view text) {
    return with_source(source, text, std::chrono::system_clock::now());
}

} // namespace varnel_server::hermes
