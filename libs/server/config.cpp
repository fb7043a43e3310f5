/*
 * Turns environment variables into a Config, or into an error that lists each bad value found.
 * from_env supplies the process environment and the home folder to from_lookup, which starts from
 * the defaults in Config and overwrites a field when its variable is set and valid. A Reader
 * fetches the values and gathers the complaints, so one run reports them together. The saturating
 * helpers serve code that later turns the plain numbers into timers.
 */
#include "server/config.hpp"

#include "common/data_folder.hpp"
#include "common/text.hpp"

#include <boost/url/parse.hpp>
#include <cstdlib>
#include <limits>
#include <pwd.h>
#include <unistd.h>

namespace varnel_server::config {
namespace {

namespace text = varnel::text;

// This is 3,153,600,000,000 ms, which still fits a signed 64-bit count after conversion to
// nanoseconds (about 3.15e18 of 9.22e18).
constexpr std::uint64_t century_ms = 100ull * 365 * 24 * 3600 * 1000;

// Accepts white space around the number and one leading plus; an empty text, a lone "+", a minus
// or any other character gives nothing. `max` must be at least 9, or the subtraction in the
// overflow check would wrap.
std::optional<std::uint64_t> unsigned_decimal(std::string_view raw, std::uint64_t max) {
    std::string_view s = text::trim(raw);
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the sum cannot wrap. With max 65535 and value 6553, digit 5
        // passes (65530 / 10 = 6553) and digit 6 is refused (65529 / 10 = 6552).
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Keeps a reference to the lookup, which must outlive it, and collects errors instead of stopping
// at the first.
class Reader {
public:
    explicit Reader(const Config::Lookup& lookup) : lookup_(lookup) {}

    // The variable as text, invalid UTF-8 replaced; nothing when unset.
    std::optional<std::string> get(const char* name) const {
        auto raw = lookup_(name);
        if (!raw) {
            return std::nullopt;
        }
        return text::from_bytes_lossy(*raw);
    }

    void invalid(const char* name, std::string value, const char* expected) {
        error_.vars.push_back(InvalidVar{name, std::move(value), expected});
    }

    // The field's own type sets the upper limit, so 70000 is refused for a 16-bit port. An unset
    // variable keeps the default; one that is set but empty is an error.
    template <typename Int> void number(const char* name, Int& field, const char* expected) {
        if (auto value = get(name)) {
            if (auto n = unsigned_decimal(*value, std::numeric_limits<Int>::max())) {
                field = static_cast<Int>(*n);
            } else {
                invalid(name, *value, expected);
            }
        }
    }

    ConfigError& error() { return error_; }

private:
    const Config::Lookup& lookup_;
    ConfigError error_;
};

} // namespace

std::string_view to_string(DestinationKind kind) {
    switch (kind) {
    case DestinationKind::hermes:
        return "hermes";
    case DestinationKind::echo:
        return "echo";
    case DestinationKind::none:
        return "none";
    case DestinationKind::no_agent:
        return "no-agent";
    }
    return "none";
}

std::optional<DestinationKind> parse_destination(std::string_view word) {
    // Going through to_string keeps the spelling in one place, but a new kind must also be added
    // to this list to be parsed. Matching is exact, including case.
    for (const auto kind :
         {DestinationKind::hermes, DestinationKind::echo, DestinationKind::none, DestinationKind::no_agent}) {
        if (word == to_string(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

std::expected<Config, ConfigError> Config::from_env() {
    return from_lookup(varnel::data_folder::from_environment, home_dir());
}

std::expected<Config, ConfigError> Config::from_lookup(const Lookup& lookup,
                                                       const std::filesystem::path& home) {
    Config config;
    config.data_dir = *varnel::data_folder::server_data_folder(lookup, home);
    Reader r(lookup);

    r.number("VARNEL_PORT", config.port, "a port number (0 to 65535)");
    if (auto v = r.get("VARNEL_HOST")) {
        config.host = *v;
    }
    // A token with white space around it could never match a trimmed credential.
    if (auto v = r.get("VARNEL_TOKEN")) {
        config.token = std::string(text::trim(*v));
    }
    if (auto v = r.get("VARNEL_TRUST_LOOPBACK")) {
        const std::string_view t = text::trim(*v);
        if (t == "true" || t == "false") {
            config.trust_loopback = t == "true";
        } else {
            r.invalid("VARNEL_TRUST_LOOPBACK", *v, "true or false");
        }
    }
    // The data folder was already worked out above; this check makes a variable that is set but
    // empty an error.
    if (auto v = r.get("VARNEL_DATA_DIR"); v && v->empty()) {
        r.invalid("VARNEL_DATA_DIR", *v, "a directory");
    }
    if (auto v = r.get("VARNEL_STT_BIN")) {
        config.stt_bin = *v;
    }
    if (auto v = r.get("VARNEL_TITLE_BIN")) {
        config.title_bin = *v;
    }
    if (auto v = r.get("VARNEL_CLEAN_BIN")) {
        config.clean_bin = *v;
    }
    r.number("VARNEL_AUDIO_RETENTION_DAYS", config.audio_retention_days, "a number of days");
    if (auto v = r.get("VARNEL_DESTINATION")) {
        if (auto kind = parse_destination(text::trim(*v))) {
            config.destination = *kind;
        } else {
            r.invalid("VARNEL_DESTINATION", *v, "hermes, echo, none or no-agent");
        }
    }
    r.number("VARNEL_ECHO_DELAY_MS", config.echo_delay_ms, "a number of milliseconds");
    if (auto v = r.get("VARNEL_HERMES_URL")) {
        const std::string_view t = text::trim(*v);
        // parse_uri wants a scheme, so "localhost:8642/" style shortcuts depend on how they parse,
        // while a relative path such as "/v1" is refused. The trimmed text is what gets stored.
        if (boost::urls::parse_uri(t)) {
            config.hermes_url = std::string(t);
        } else {
            r.invalid("VARNEL_HERMES_URL", *v, "a URL");
        }
    }
    if (auto v = r.get("VARNEL_HERMES_KEY")) {
        config.hermes_key = *v;
    }
    r.number("VARNEL_HERMES_IDLE_TIMEOUT_S", config.hermes_idle_timeout_s, "a number of seconds");
    r.number("VARNEL_HERMES_TIMEOUT_S", config.hermes_timeout_s, "a number of seconds");
    r.number("VARNEL_APPROVAL_TIMEOUT_S", config.approval_timeout_s, "a number of seconds");

    // Checked once after the last variable, so a half-valid Config is never returned.
    if (!r.error().vars.empty()) {
        return std::unexpected(std::move(r.error()));
    }
    return config;
}

std::string InvalidVar::text() const {
    return name + "=" + text::quoted(value) + ": expected " + expected;
}

std::string ConfigError::text() const {
    std::string out = "invalid configuration:";
    for (const InvalidVar& var : vars) {
        out += "\n  " + var.text();
    }
    return out;
}

std::filesystem::path home_dir() {
    // An empty HOME counts as unset and falls through to the password database.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return {};
}

std::chrono::milliseconds saturating_seconds(std::uint64_t seconds) {
    const std::uint64_t max_seconds = century_ms / 1000;
    // The cap comes before the multiplication, since a huge number of seconds times 1000 would
    // wrap around to an arbitrary delay.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(seconds, max_seconds) * 1000));
}

std::chrono::milliseconds saturating_millis(std::uint64_t millis) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(millis, century_ms)));
}

} // namespace varnel_server::config
