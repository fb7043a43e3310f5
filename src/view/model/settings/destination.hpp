#pragma once
// One place the server can hand captures to, as GET /destinations lists it, and the reader of that answer.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::view::model::settings {

struct Destination {
    std::string name;
    bool configured = false;
    bool reachable = false;
    std::optional<std::string> url{};
    std::string detail;

    friend bool operator==(const Destination&, const Destination&) = default;
};

// The answer's array in its order; other keys are skipped. A missing required key makes the whole answer
// unreadable: the reader's sentence, with where it stopped.
[[nodiscard]] std::expected<std::vector<Destination>, std::string> read_destinations(std::string_view body);

} // namespace varnel_desktop::view::model::settings
