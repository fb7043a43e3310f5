#pragma once
// Thread titles: the title maker is asked once the capture that opened a thread has its text (and reply),
// and its title is stored and announced.

#include "server/captures/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::captures {

struct Core;
struct State;
} // namespace varnel_server::captures

namespace varnel_server::captures::wording {

class Titling {
public:
    explicit Titling(Core& core) : core_(core) {}

    // Starts titling the thread when this capture opened it.
    [[nodiscard]] Result<void> summarize(State& state, std::string_view id, const std::string& text,
                                         const std::optional<std::string>& reply) const;
    void titled(std::string_view thread_id, const std::string& title) const;

private:
    Core& core_;
};

} // namespace varnel_server::captures::wording
