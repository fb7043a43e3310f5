#pragma once
// One launch as it goes: what was asked, through which transport, and what it read of its thread at the
// start.

#include "server/handoff/records.hpp"
#include "server/handoff/transport.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varnel_server::captures::handoff {

struct Launch {
    std::string thread_id;
    varnel_server::handoff::Request request;
    // The command capture that confirmed the launch; none for the desktop's drawer.
    std::optional<std::string> confirmation;
    std::shared_ptr<varnel_server::handoff::Transport> transport;

    // Read when the launch began: every capture id of the thread less the confirmation, in byte order, the
    // revision of its captures with text less the confirmation, and the attempt saved for it, if any.
    std::vector<std::string> capture_ids{};
    std::string capture_fingerprint{};
    std::optional<varnel_server::handoff::Attempt> saved{};

    bool first() const { return !saved.has_value(); }
};

} // namespace varnel_server::captures::handoff
