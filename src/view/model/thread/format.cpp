#include "view/model/thread/format.hpp"

#include "common/text.hpp"

#include <cstdint>
#include <date/tz.h>
#include <memory>
#include <optional>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unordered_map>

namespace varnel_desktop::view::model::thread {

namespace {

using namespace std::chrono;

// The local date and time of day, to the minute.
date::local_time<minutes> local(varnel::time::Clock::time_point at, const date::time_zone* zone) {
    const auto minute_at = floor<minutes>(at);
    return zone != nullptr ? floor<minutes>(zone->to_local(minute_at))
                           : date::local_time<minutes>{minute_at.time_since_epoch()};
}

// A local time as the milliseconds of a clock that reads it in UTC, as the formatters below are set up.
UDate wall_clock(date::local_time<minutes> at) {
    return static_cast<UDate>(duration_cast<milliseconds>(at.time_since_epoch()).count());
}

// A formatter for `skeleton` as `locale` writes it (the locale's own order of day and month, and its 12- or
// 24-hour clock: the "j" of the skeleton), reading its times in UTC; none when ICU has no pattern for it.
std::unique_ptr<icu::SimpleDateFormat> formatter(const icu::Locale& locale, const char* skeleton) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::DateTimePatternGenerator> patterns(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    const icu::UnicodeString pattern = patterns->getBestPattern(icu::UnicodeString(skeleton), status);
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    format->adoptTimeZone(icu::TimeZone::getGMT()->clone());
    return format;
}

// The texts already written, by local minute and whether that minute is today's: the sidebar writes the
// time of every thread at every render, and ICU's formatting is the dearest part of building a row.
class Written {
public:
    const std::string* find(date::local_time<minutes> at, bool today) const {
        const auto found = texts_.find(key(at, today));
        return found == texts_.end() ? nullptr : &found->second;
    }
    const std::string& keep(date::local_time<minutes> at, bool today, std::string text) {
        if (texts_.size() >= most) {
            texts_.clear();
        }
        return texts_.insert_or_assign(key(at, today), std::move(text)).first->second;
    }

private:
    static constexpr std::size_t most = 16384;
    static std::int64_t key(date::local_time<minutes> at, bool today) {
        return at.time_since_epoch().count() * 2 + (today ? 1 : 0);
    }
    std::unordered_map<std::int64_t, std::string> texts_;
};

// The clock time, and the date with it, for one locale; made once a thread for the locale last asked for.
struct Formats {
    std::string locale;
    std::unique_ptr<icu::SimpleDateFormat> time;
    std::unique_ptr<icu::SimpleDateFormat> day_and_time;
    Written written;
};

Formats& formats_for(const std::string& locale) {
    thread_local std::optional<Formats> made;
    if (!made || made->locale != locale) {
        const icu::Locale icu_locale =
            locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
        made = Formats{locale, formatter(icu_locale, "jmm"), formatter(icu_locale, "MMMdjmm"), {}};
    }
    return *made;
}

// The locale's text with its narrow no-break spaces (before "PM" in English) as the plain spaces of the
// window's other texts.
std::string written(const icu::SimpleDateFormat& format, UDate at) {
    icu::UnicodeString text;
    format.format(at, text);
    text.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x202F)), icu::UnicodeString(u' '));
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::string when(std::string_view time, const Now& now) {
    const auto at = varnel::time::parse_rfc3339(time);
    if (!at) {
        return {};
    }
    Formats& formats = formats_for(now.locale);
    const auto then = local(*at, now.zone);
    const bool today = floor<date::days>(then) == floor<date::days>(local(now.at, now.zone));
    const auto& format = today ? formats.time : formats.day_and_time;
    if (!format) {
        return varnel::time::iso(*at);
    }
    if (const std::string* kept = formats.written.find(then, today)) {
        return *kept;
    }
    return formats.written.keep(then, today, written(*format, wall_clock(then)));
}

std::string capitalize(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    if (!varnel::text::is_valid_utf8(text)) {
        return capitalize(varnel::text::from_bytes_lossy(text));
    }
    std::size_t end = 0;
    varnel::text::next_scalar(text, end);
    return varnel::text::to_upper(text.substr(0, end)) + std::string(text.substr(end));
}

std::string title(const api::Conversation& conversation) {
    if (!conversation.title.empty()) {
        return conversation.title;
    }
    if (!conversation.captures.empty()) {
        const api::Capture& first = conversation.captures.front();
        if (first.transcript && !first.transcript->empty()) {
            return *first.transcript;
        }
        if (!first.partial.empty()) {
            return first.partial;
        }
    }
    return "New capture\u2026";
}

std::string agent_name(std::string_view destination) {
    if (destination == "claude") {
        return "Claude Code";
    }
    return capitalize(destination);
}

} // namespace varnel_desktop::view::model::thread
