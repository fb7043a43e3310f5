// The coding handoff's two set-once slots.
#include "server/captures/captures.hpp"
#include "server/captures/pipeline.hpp"
#include "server/handoff/connections/connections.hpp"

namespace varnel_server::captures {

// The exchange succeeds only while the transport slot is empty, so the first registry stays and
// later calls return early. A null registry leaves the slot empty, so a later call can still fill
// it.
void Captures::enable_t3_handoff(
    std::shared_ptr<varnel_server::handoff::connections::Connections> connections) const {
    auto& core = pipeline_->core;
    std::shared_ptr<varnel_server::handoff::Transport> none_yet;
    if (!core.transport.compare_exchange_strong(
            none_yet, std::shared_ptr<varnel_server::handoff::Transport>(connections))) {
        return;
    }
    // Stored second, so a concurrent reader can briefly see the transport before the registry.
    core.connections.store(std::move(connections));
}

std::shared_ptr<varnel_server::handoff::Transport> Captures::handoff_transport() const {
    return pipeline_->core.transport.load();
}

std::shared_ptr<varnel_server::handoff::connections::Connections> Captures::t3_connections() const {
    return pipeline_->core.connections.load();
}

} // namespace varnel_server::captures
