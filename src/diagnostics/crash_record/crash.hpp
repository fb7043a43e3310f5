#pragma once
// One crash record: a fatal error of one of our processes, or a crash report taken in, already redacted.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::diagnostics::crash_record {

// How long a crash record, or a crash report not yet taken in, is kept: 90 days.
inline constexpr std::uint64_t kept_ms = 7'776'000'000;

struct Crash {
    std::uint64_t at = 0; // ms since the epoch
    std::string process;  // "app", "agent", "server", or "mac" for a crash report taken in
    std::string kind;     // "panic" or "crash"
    std::string app_version;
    std::string signal;
    std::string location;
    std::string summary;
    std::vector<std::string> frames;

    friend bool operator==(const Crash&, const Crash&) = default;
};

// The record as a JSON object, keys in field order, the empty optional fields left out.
nlohmann::ordered_json to_tree(const Crash& crash);
// The same as compact JSON.
std::string to_json(const Crash& crash);

// A JSON object with `at`, `process` and `kind`; the others default to empty, unknown keys are skipped, a
// repeated key or a value of the wrong type makes it unreadable.
std::optional<Crash> crash_from_json(std::string_view text);

} // namespace varnel_desktop::diagnostics::crash_record
