#pragma once
// The server's whole configuration, read once from the environment at start.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::config {

enum class DestinationKind { hermes, echo, none, no_agent };

std::string_view to_string(DestinationKind kind);
std::optional<DestinationKind> parse_destination(std::string_view word);

struct ConfigError;

struct Config {
    std::uint16_t port = 8787;
    std::string host = "127.0.0.1";
    std::string token; // empty: none configured
    bool trust_loopback = false;
    std::filesystem::path data_dir;
    std::filesystem::path stt_bin;
    std::filesystem::path title_bin;
    std::filesystem::path clean_bin;
    std::uint32_t audio_retention_days = 30;
    DestinationKind destination = DestinationKind::none;
    std::uint64_t echo_delay_ms = 0;
    std::string hermes_url = "http://127.0.0.1:8642";
    std::string hermes_key;
    std::uint64_t hermes_idle_timeout_s = 180;
    std::uint64_t hermes_timeout_s = 7200;
    std::uint64_t approval_timeout_s = 600;

    // Reads the process environment only.
    [[nodiscard]] static std::expected<Config, ConfigError> from_env();
    // The same rules over any lookup of variables (tests).
    using Lookup = std::function<std::optional<std::string>(const char* name)>;
    [[nodiscard]] static std::expected<Config, ConfigError> from_lookup(const Lookup& lookup,
                                                                        const std::filesystem::path& home);
};

struct InvalidVar {
    std::string name;
    std::string value; // as read, untrimmed
    std::string expected;

    std::string text() const;
};

struct ConfigError {
    std::vector<InvalidVar> vars; // in the order the variables are read

    std::string text() const;
};

// The user's home folder: $HOME, else the password database; empty when neither knows.
std::filesystem::path home_dir();

// Durations taken from settings never overflow into a negative or zero timer: they stop at a century.
std::chrono::milliseconds saturating_seconds(std::uint64_t seconds);
std::chrono::milliseconds saturating_millis(std::uint64_t millis);

} // namespace varnel_server::config
