#pragma once
// The structured log: events with a level, a short fixed target, fields and a message, written as one text
// line each. A span's fields are added to every event inside it. The span is passed explicitly, because a
// coroutine moves between threads and a thread's "current span" would name the wrong work.

#include <cstdint>
#include <exception>
#include <expected>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace varnel::log {

enum class Level : std::uint8_t { trace, debug, info, warn, error };

std::string_view level_name(Level level);

// One recorded value, already in its text form.
struct Field {
    std::string name;
    std::string value;
};
using FieldList = std::vector<Field>;

// Value texts, by the kind of value recorded.
std::string value_text(std::string_view text);
std::string value_text(bool value);
std::string value_text(double value);
std::string value_text(std::span<const std::uint8_t> bytes);
std::string value_text(const std::error_code& error);
// What an exception that ended a piece of work said, for its log line.
std::string exception_text(const std::exception_ptr& panic);
template <typename Int>
requires std::is_integral_v<Int> std::string value_text(Int value) {
    return fmt::format("{}", value);
}
inline std::string value_text(const char* text) {
    return value_text(std::string_view(text));
}
inline std::string value_text(const std::string& text) {
    return value_text(std::string_view(text));
}

template <typename Value> Field field(std::string name, const Value& value) {
    return Field{std::move(name), value_text(value)};
}

// The level filter of `VARNEL_LOG`: comma-separated directives, each a level for every target or
// `target=level` for targets starting with `target`; the longest matching target wins.
class Filter {
public:
    [[nodiscard]] static std::expected<Filter, std::string> parse(std::string_view text);
    static Filter at(Level level);

    bool enabled(Level level, std::string_view target) const;

private:
    struct Directive {
        std::string target;
        std::optional<Level> level; // none: off
    };
    std::vector<Directive> directives_;
};

// An open span; the default one is no span at all. Copies share the same fields.
class Span {
public:
    Span() = default;
    // A span whose level the filter disables keeps no fields and contributes none.
    static Span open(Level level, std::string_view target, FieldList fields, const Span& parent = {});

    void record(std::string name, std::string value);
    bool enabled() const { return data_ != nullptr; }

    // The fields of this span and its parents, outermost first.
    FieldList context() const;

private:
    struct Data;
    std::shared_ptr<Data> data_;
};

// The complete line for one event, newline included.
std::string line(std::string_view time, Level level, std::string_view target, const FieldList& span_fields,
                 const FieldList& event_fields, std::string_view message);

// Where finished lines go; the default writes TRACE to INFO to standard output and WARN and ERROR to standard
// error.
using Sink = std::function<void(Level, std::string_view line)>;

// Reads `VARNEL_LOG`, installs its filter (info when it is unset or does not parse) and says once when it did
// not.
void init();
// Installs a filter and a sink directly (tests, and the helpers of other processes).
void install(Filter filter, Sink sink = {});

bool enabled(Level level, std::string_view target);
void event(Level level, std::string_view target, const Span& parent, const FieldList& fields,
           std::string_view message);

template <typename... Args>
void at(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(level, target)) {
        event(level, target, {}, {}, fmt::format(format, std::forward<Args>(args)...));
    }
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    at(Level::info, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    at(Level::warn, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    at(Level::error, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    at(Level::debug, target, f, std::forward<Args>(args)...);
}

} // namespace varnel::log
