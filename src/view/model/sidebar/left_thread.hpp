#pragma once
// Which thread was open before the one open now, so that its row can be drawn as just left.

#include <optional>
#include <string>

namespace varnel_desktop::view::model::sidebar {

// The thread the user most recently left.
struct LeftThread {
    std::optional<std::string> current;
    std::optional<std::string> left;
    unsigned long long changes = 0;

    // Called on every render with the thread open now.
    void see(const std::optional<std::string>& open);

    friend bool operator==(const LeftThread&, const LeftThread&) = default;
};

} // namespace varnel_desktop::view::model::sidebar
