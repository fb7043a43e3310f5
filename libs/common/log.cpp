/*
 * Turns an event into one finished text line and hands it to a sink. The filter and sink in force
 * sit together in one Logger behind a shared pointer: install swaps that pointer under
 * logger_mutex, and readers copy it and then work without the lock. An event is first checked by
 * level and target, then its span's fields are gathered from the outermost parent inward, joined
 * with its own by line(), and passed on. Without a sink of its own, the line goes to print, which
 * queues it for the standard streams.
 */
#include "common/log.hpp"

#include "common/log_writer.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace varnel::log {

// A span holds its parent's data, so the chain stays readable after the parent's own Span has
// gone. The parent is set once in open, so only the fields need the mutex.
struct Span::Data {
    std::shared_ptr<Data> parent;
    std::mutex mutex;
    FieldList fields;
};

namespace {

struct Logger {
    Filter filter = Filter::at(Level::info);
    Sink sink;
};

std::mutex logger_mutex;
// Usable before init or install has run: such events pass the info filter and go to print, as the
// sink is empty.
std::shared_ptr<const Logger> installed = std::make_shared<Logger>();

// The caller's copy keeps its Logger alive while another thread installs a new one, and no filter
// or sink runs with the lock held.
std::shared_ptr<const Logger> current() {
    std::lock_guard lock(logger_mutex);
    return installed;
}

// The outer optional tells whether the word is known, the inner one which level it names. Words
// match exactly, so "INFO" is unknown.
std::optional<std::optional<Level>> parse_level(std::string_view word) {
    if (word == "trace")
        return Level::trace;
    if (word == "debug")
        return Level::debug;
    if (word == "info")
        return Level::info;
    if (word == "warn")
        return Level::warn;
    if (word == "error")
        return Level::error;
    // An engaged outer value with an empty inner one; a plain nullopt here would mean an unknown
    // word.
    if (word == "off")
        return std::optional<Level>{};
    return std::nullopt;
}

// Set while the standard streams' writer exists: a line logged after it has gone (by another static's
// destructor at exit) is written at once instead.
std::atomic<bool> standard_writer_open{false};

struct StandardWriter {
    QueuedWriter writer{STDOUT_FILENO, STDERR_FILENO, queued_log_bytes};
    StandardWriter() { standard_writer_open = true; }
    // Runs before the writer member is destroyed, so later calls of print already see false while
    // the queue drains.
    ~StandardWriter() { standard_writer_open = false; }
};

void write_now(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0) {
            return; // logging never fails its caller
        }
        // A write may take only part of the text; the loop goes on with the rest.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void print(Level level, std::string_view line) {
    static StandardWriter standard;
    const bool to_err = level >= Level::warn;
    if (standard_writer_open) {
        standard.writer.write(to_err, line);
    } else {
        write_now(to_err ? STDERR_FILENO : STDOUT_FILENO, line);
    }
}

// Control characters in a value or message are written as escapes, so that no logged text can end its line
// early or pass for a line of its own, nor drive a terminal.
void append_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable. The unsigned cast
        // matters here: as a signed char they would be negative and count as control characters.
        if (byte >= 0x20 && byte != 0x7f) {
            out.push_back(c);
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\r') {
            out.append("\\r");
        } else if (c == '\t') {
            out.append("\\t");
        } else {
            out.append(fmt::format("\\x{:02x}", byte));
        }
    }
}

// Later values replace earlier ones in place; new names go to the end.
void merge(FieldList& into, const FieldList& from) {
    for (const Field& f : from) {
        auto it = std::find_if(into.begin(), into.end(), [&](const Field& g) { return g.name == f.name; });
        if (it != into.end()) {
            it->value = f.value;
        } else {
            into.push_back(f);
        }
    }
}

} // namespace

std::string_view level_name(Level level) {
    switch (level) {
    case Level::trace:
        return "TRACE";
    case Level::debug:
        return "DEBUG";
    case Level::info:
        return "INFO";
    case Level::warn:
        return "WARN";
    case Level::error:
        return "ERROR";
    }
    return "INFO";
}

std::string value_text(std::string_view text) {
    return std::string(text);
}
std::string value_text(bool value) {
    return value ? "true" : "false";
}
std::string value_text(const std::error_code& error) {
    return error.message();
}

std::string value_text(double value) {
    // NaN and infinity are settled first, because their text has no dot or exponent and would
    // otherwise get ".0" added.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    std::string text = fmt::format("{}", value);
    // Keeps a whole number recognizable as a double: "3" becomes "3.0", while "0.5" and "1e+20"
    // stay as they are.
    if (text.find_first_of(".eE") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// Bytes 1 and 255 give "[01 ff]"; no bytes give "[]".
std::string value_text(std::span<const std::uint8_t> bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += fmt::format("{:02x}", bytes[i]);
    }
    out += ']';
    return out;
}

// Stops at the first bad directive and names it in the error. Empty pieces are skipped, so
// "info,,net=debug," gives two directives, and text of commas alone gives a filter that enables
// nothing.
std::expected<Filter, std::string> Filter::parse(std::string_view text) {
    Filter filter;
    std::size_t start = 0;
    // After a trailing comma start equals the size, which substr still accepts; after the last
    // piece it is one past the size and the loop ends.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            comma = text.size();
        }
        const std::string_view directive = text::trim(text.substr(start, comma - start));
        start = comma + 1;
        if (directive.empty()) {
            continue;
        }
        const std::size_t eq = directive.find('=');
        // A directive without "=" gets the empty target, which is a prefix of every target.
        const std::string_view target = eq == std::string_view::npos ? "" : directive.substr(0, eq);
        const std::string_view word = eq == std::string_view::npos ? directive : directive.substr(eq + 1);
        if (eq != std::string_view::npos && target.empty()) {
            return std::unexpected(
                fmt::format("invalid filter directive `{}`: no target before `=`", directive));
        }
        const auto level = parse_level(word);
        if (!level) {
            return std::unexpected(fmt::format(
                "invalid filter directive `{}`: `{}` is not one of off, error, warn, info, debug or trace",
                directive, word));
        }
        filter.directives_.push_back(Directive{std::string(target), *level});
    }
    return filter;
}

Filter Filter::at(Level level) {
    Filter filter;
    filter.directives_.push_back(Directive{"", level});
    return filter;
}

// The longest matching prefix decides, wherever it stands in the list; between equal lengths the
// later directive wins through ">=". With "info,net=warn", an info event for "net.http" matches
// both, takes "net" and is disabled.
bool Filter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const Directive& d : directives_) {
        if (target.starts_with(d.target) && (best == nullptr || d.target.size() >= best->target.size())) {
            best = &d;
        }
    }
    // No matching directive and a match that says off both disable the target.
    if (best == nullptr || !best->level) {
        return false;
    }
    return level >= *best->level;
}

Span Span::open(Level level, std::string_view target, FieldList fields, const Span& parent) {
    // The filter is asked only at opening, so a later install doesn't change whether this span
    // keeps fields.
    if (!log::enabled(level, target)) {
        // A disabled span contributes no fields, but the events inside still see its enabled parents.
        return parent;
    }
    Span span;
    span.data_ = std::make_shared<Data>();
    span.data_->parent = parent.data_;
    // Merged rather than copied, so a name given twice keeps its first place and its last value.
    merge(span.data_->fields, fields);
    return span;
}

void Span::record(std::string name, std::string value) {
    if (!data_) {
        return;
    }
    // Copies of a span share these fields, perhaps on different threads.
    std::lock_guard lock(data_->mutex);
    merge(data_->fields, {Field{std::move(name), std::move(value)}});
}

// Walks from the innermost span up to the outermost, then copies in reverse. Each mutex is
// released before the next is taken, so no lock order arises. A name used by two spans appears
// twice in the result; line() settles that.
FieldList Span::context() const {
    std::vector<Data*> chain;
    for (Data* d = data_.get(); d != nullptr; d = d->parent.get()) {
        chain.push_back(d);
    }
    FieldList out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        std::lock_guard lock((*it)->mutex);
        out.insert(out.end(), (*it)->fields.begin(), (*it)->fields.end());
    }
    return out;
}

std::string line(std::string_view time, Level level, std::string_view target, const FieldList& span_fields,
                 const FieldList& event_fields, std::string_view message) {
    std::string out;
    out.reserve(64 + message.size());
    out.append(time).append(" ").append(level_name(level)).append(" [").append(target).append("]");
    // Each name once, at its first position, with its last value.
    std::vector<const Field*> all;
    all.reserve(span_fields.size() + event_fields.size());
    for (const Field& f : span_fields)
        all.push_back(&f);
    for (const Field& f : event_fields)
        all.push_back(&f);
    // With span fields id=1 and user=a and an event field id=2, the line gets "id=2 user=a": the
    // inner value wins, at the outer one's place.
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string& name = all[i]->name;
        bool seen = false;
        for (std::size_t j = 0; j < i && !seen; ++j) {
            seen = all[j]->name == name;
        }
        if (seen) {
            continue;
        }
        const Field* last = all[i];
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            if (all[j]->name == name) {
                last = all[j];
            }
        }
        out.append(" ").append(name).append("=");
        append_escaped(out, last->value);
    }
    if (!message.empty()) {
        out.append(" ");
        append_escaped(out, message);
    }
    out.push_back('\n');
    return out;
}

void install(Filter filter, Sink sink) {
    auto logger = std::make_shared<Logger>();
    // The Logger is complete before the lock is taken. An event already under way finishes with
    // the one it copied.
    logger->filter = std::move(filter);
    logger->sink = sink ? std::move(sink) : Sink(print);
    std::lock_guard lock(logger_mutex);
    installed = std::move(logger);
}

void init() {
    const char* raw = std::getenv("VARNEL_LOG");
    std::string value = raw != nullptr && text::is_valid_utf8(raw) ? raw : "";
    const std::string_view trimmed = text::trim(value);
    if (trimmed.empty()) {
        install(Filter::at(Level::info));
        return;
    }
    auto parsed = Filter::parse(trimmed);
    if (parsed) {
        install(std::move(*parsed));
        return;
    }
    // Installed before the warning, so that the warning passes through a filter that lets it out.
    install(Filter::at(Level::info));
    warn("server", "VARNEL_LOG={} isn't a filter ({}); logging at info", text::quoted(value), parsed.error());
}

// The at() template asks this before it formats, so a disabled message costs no formatting.
bool enabled(Level level, std::string_view target) {
    return current()->filter.enabled(level, target);
}

void event(Level level, std::string_view target, const Span& parent, const FieldList& fields,
           std::string_view message) {
    // One copy serves both the check and the sink, so an install in between can't mix two loggers.
    const auto logger = current();
    if (!logger->filter.enabled(level, target)) {
        return;
    }
    FieldList event_fields;
    std::string text(message);
    // With several message fields the last one wins, over the message argument too.
    for (const Field& f : fields) {
        if (f.name == "message") {
            text = f.value; // a message field becomes the message
        } else {
            event_fields.push_back(f);
        }
    }
    const std::string finished = line(time::now_iso(), level, target, parent.context(), event_fields, text);
    (logger->sink ? logger->sink : Sink(print))(level, finished);
}

// Rethrowing is how the type inside is found, so the pointer must not be null.
std::string exception_text(const std::exception_ptr& panic) {
    try {
        std::rethrow_exception(panic);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

} // namespace varnel::log
