/*
 * Reads a crash report file into a crash record. `parse` splits the text at its first line feed
 * into a header object and a body object, checks that the report is about this app, then has one
 * helper for each field pick its value out. The helpers answer a missing or mistyped value with
 * null or an empty result, so a report with gaps still gives a record; only an unreadable file,
 * broken JSON or another app's report gives none. Image names, symbols and the version pass
 * through redaction on the way.
 */
#include "common/json_reader.hpp"
#include "diagnostics/ips/read_small.hpp"
#include "diagnostics/ips/unseen.hpp"
#include "redaction/frames.hpp"
#include "redaction/version.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fmt/format.h>

namespace varnel_desktop::diagnostics::ips {
namespace {

using varnel::json::Kind;
using varnel::json::Value;

// The pointer leads into the parsed tree and is good only as long as that tree lives. Anything but
// an object gives null, so callers can pass a value of unknown kind.
const std::string* text_at(const Value& object, std::string_view key) {
    const Value* value = object.is(Kind::object) ? object.find(key) : nullptr;
    return value != nullptr && value->is(Kind::string) ? &value->text : nullptr;
}

std::optional<std::uint64_t> whole_at(const Value& object, std::string_view key) {
    const Value* value = object.is(Kind::object) ? object.find(key) : nullptr;
    if (value == nullptr || !value->is(Kind::number)) {
        return std::nullopt;
    }
    // A number not held as an unsigned 64-bit integer counts as absent, so it cannot become an
    // index or offset.
    const auto* whole = std::get_if<std::uint64_t>(&value->number);
    return whole != nullptr ? std::optional(*whole) : std::nullopt;
}

// All `digits` characters must be used up: "7:" at two digits stops after the first and fails.
// `text` moves on only on success.
bool number_at(std::string_view& text, std::size_t digits, int& out) {
    if (text.size() < digits) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + digits, out);
    if (error != std::errc{} || end != text.data() + digits) {
        return false;
    }
    text.remove_prefix(digits);
    return true;
}

// `text` is left as it was when the character does not match, which lets the caller try an
// optional part such as the fraction.
bool literal(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

// "%Y-%m-%d %H:%M:%S%.f %z" in ms since the epoch, 0 for a time before it.
std::optional<std::uint64_t> timestamp_ms(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offset = 0;
    if (!number_at(text, 4, year) || !literal(text, '-') || !number_at(text, 2, month) ||
        !literal(text, '-') || !number_at(text, 2, day) || !literal(text, ' ') || !number_at(text, 2, hour) ||
        !literal(text, ':') || !number_at(text, 2, minute) || !literal(text, ':') ||
        !number_at(text, 2, second)) {
        return std::nullopt;
    }
    std::int64_t fraction_ms = 0;
    if (literal(text, '.')) {
        std::int64_t scale = 100;
        const auto digits = text.find_first_not_of("0123456789");
        // A point with no digit after it is refused, and so is a fraction that runs to the end of
        // the text, as the offset must still follow.
        if (digits == 0 || digits == std::string_view::npos) {
            return std::nullopt;
        }
        // ".25" gives 2 * 100 + 5 * 10 = 250 ms. After three digits `scale` is 0, so finer digits
        // are read but add nothing.
        for (const char c : text.substr(0, digits)) {
            fraction_ms += (c - '0') * scale;
            scale /= 10;
        }
        text.remove_prefix(digits);
    }
    if (!literal(text, ' ') || text.size() != 5 || (text[0] != '+' && text[0] != '-')) {
        return std::nullopt;
    }
    const int sign = text[0] == '-' ? -1 : 1;
    text.remove_prefix(1);
    if (!number_at(text, 4, offset)) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // `ok` refuses days a month does not have, such as 30 February. Second 60 is let through for
    // leap seconds and counts as the first second of the next minute.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60 || offset % 100 > 59) {
        return std::nullopt;
    }
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    const std::int64_t local_s = days * 86400 + hour * 3600 + minute * 60 + second;
    // The offset is hours and minutes run together: 130 is 1 hour and 30 minutes, 5400 s. Local
    // time is ahead of UTC by a positive offset, so that is subtracted, and a negative one is
    // added.
    const std::int64_t ms =
        (local_s - sign * ((offset / 100) * 3600 + (offset % 100) * 60)) * 1000 + fraction_ms;
    // A negative count cast to unsigned would become a time far in the future.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string signal_of(const Value& body) {
    const Value* exception = body.find("exception");
    if (exception == nullptr) {
        return {};
    }
    const std::string* chosen = text_at(*exception, "signal");
    chosen = chosen != nullptr ? chosen : text_at(*exception, "type");
    if (chosen == nullptr) {
        return {};
    }
    // The signal goes into the record without redaction, so a text with any character outside
    // letters, digits and "_" is dropped whole.
    const bool plain = std::ranges::all_of(*chosen, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    return plain ? *chosen : std::string{};
}

std::vector<std::string> image_names(const Value& body) {
    std::vector<std::string> names;
    const Value* images = body.find("usedImages");
    if (images == nullptr || !images->is(Kind::array)) {
        return names;
    }
    for (const Value& image : images->elements) {
        const std::string* name = text_at(image, "name");
        const std::string_view whole = name != nullptr ? *name : std::string_view{};
        const auto slash = whole.rfind('/');
        // An image without a name still takes its place in the list, because frames refer to
        // images by position. Only what follows the last "/" is kept, so the folder does not reach
        // the record.
        names.push_back(
            varnel_redaction::frame(slash == std::string_view::npos ? whole : whole.substr(slash + 1)));
    }
    return names;
}

// A symbol is preferred. Without one the frame is the image and its offset in hex: image "app" and
// offset 564 give "app +0x234". An index that is missing or past the list shows "…" as the image,
// and a missing offset counts as 0.
std::string frame_text(const Value& frame, const std::vector<std::string>& images) {
    if (const std::string* symbol = text_at(frame, "symbol")) {
        return varnel_redaction::frame(*symbol);
    }
    const auto index = whole_at(frame, "imageIndex");
    const std::string image = index && *index < images.size() ? images[*index] : std::string("…");
    return fmt::format("{} +{:#x}", image, whole_at(frame, "imageOffset").value_or(0));
}

std::vector<std::string> frames_of(const Value& body) {
    std::vector<std::string> frames;
    const Value* threads = body.find("threads");
    const std::uint64_t faulting = whole_at(body, "faultingThread").value_or(0);
    // An empty thread list is caught here too, since even the default index 0 is not below a size
    // of 0.
    if (threads == nullptr || !threads->is(Kind::array) || faulting >= threads->elements.size()) {
        return frames;
    }
    const Value& thread = threads->elements[faulting];
    const Value* list = thread.is(Kind::object) ? thread.find("frames") : nullptr;
    if (list == nullptr || !list->is(Kind::array)) {
        return frames;
    }
    const auto images = image_names(body);
    // The frames come first to last as listed, so the limit cuts those at the end.
    for (std::size_t i = 0; i < list->elements.size() && i < kept_frames; ++i) {
        frames.push_back(frame_text(list->elements[i], images));
    }
    return frames;
}

std::string version_of(const Value& header) {
    const std::string* version = text_at(header, "app_version");
    if (version == nullptr) {
        return {};
    }
    const std::string* build = text_at(header, "build_version");
    // Version "1.2" and build "34" are joined as "1.2 (34)" before redaction; without a build the
    // version stands alone.
    return varnel_redaction::version(
        build != nullptr && !build->empty() ? fmt::format("{} ({})", *version, *build) : *version);
}

// The first name found decides: a foreign "app_name" is not outweighed by a matching "procName". A
// "bug_type" that is missing or no string is accepted, and only a different string refuses the
// report.
bool ours(const Value& header, const Value& body) {
    const std::string* app = text_at(header, "app_name");
    app = app != nullptr ? app : text_at(header, "name");
    app = app != nullptr ? app : text_at(body, "procName");
    if (app == nullptr || (*app != "Varnel" && *app != "varnel-desktop")) {
        return false;
    }
    const Value* bug_type = header.find("bug_type");
    return bug_type == nullptr || !bug_type->is(Kind::string) || bug_type->text == "309";
}

} // namespace

std::optional<crash_record::Crash> parse(const Candidate& candidate) {
    const auto text = read_small(candidate.path, report_limit);
    // A file that could not be read and a text without a line feed end the same way, as neither
    // has a header line. The body is all the rest and may itself run over many lines.
    const auto line_end = text ? text->find('\n') : std::string::npos;
    if (line_end == std::string::npos) {
        return std::nullopt;
    }
    const std::string_view whole = *text;
    const auto header = varnel::json::parse(whole.substr(0, line_end), {.quote_input = false});
    const auto body = varnel::json::parse(whole.substr(line_end + 1), {.quote_input = false});
    if (!header || !body || !header->is(Kind::object) || !body->is(Kind::object) || !ours(*header, *body)) {
        return std::nullopt;
    }
    const std::string* stamp = text_at(*header, "timestamp");
    const auto at = stamp != nullptr ? timestamp_ms(*stamp) : std::nullopt;
    crash_record::Crash crash;
    // A report without a readable timestamp is dated by the candidate's `modified` value instead
    // of being refused.
    crash.at = at.value_or(candidate.modified);
    crash.process = "mac";
    crash.kind = "crash";
    crash.app_version = version_of(*header);
    crash.signal = signal_of(*body);
    crash.frames = frames_of(*body);
    return crash;
}

} // namespace varnel_desktop::diagnostics::ips
