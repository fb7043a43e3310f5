#pragma once
// The work a relay `req` starts on the blocking pool: the device's request forwarded to the local server,
// and one frame back to the relay, `res` with the sealed answer or `err` with the refusal's code word. The
// relay sees no more of an error than its code: the rest (addresses, the library's description) stays here.

#include "relay/forward/forward.hpp"
#include "relay/gauge.hpp"
#include "relay/tunneled_stream.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace varnel_desktop::relay::tunnel {

struct ForwardJob {
    Gauge::Hold permit; // of `forward_permits`, given back once the answer is sealed
    std::shared_ptr<Shared> shared;
    FrameSender frames;
    std::string server_url;
    std::string relay_url;
    std::string device_id; // the device's own id
    store::Keys keys;
    varnel_relay_proto::Bytes envelope;
    std::uint64_t rid = 0; // the relay's
    forward::LocalLimits limits{};
};

// Blocks until the answer is sealed and its frame queued (or dropped with the connection).
void forward_worker(ForwardJob job);

} // namespace varnel_desktop::relay::tunnel
