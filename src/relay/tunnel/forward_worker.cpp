#include "relay/tunnel/forward_worker.hpp"

namespace varnel_desktop::relay::tunnel {

void forward_worker(ForwardJob job) {
    namespace proto = varnel_relay_proto;
    const forward::Target target{
        .server_url = job.server_url, .relay_url = job.relay_url, .route = forward::Route::relay};
    auto sealed =
        forward::handle_with(*job.shared, target, job.device_id, job.keys, job.envelope, job.limits);
    proto::Frame frame;
    if (sealed) {
        frame = {.header = {proto::Header::Res{.rid = job.rid}}, .body = std::move(*sealed)};
    } else {
        const std::string code(forward::code(sealed.error().kind));
        frame = {.header = {proto::Header::Err{.rid = job.rid, .error = code}}, .body = {}};
    }
    {
        // The forward is over once its answer is sealed. The permit goes back before the answer can reach the
        // relay: the device's next request may follow at once, and would otherwise find the permit still
        // taken and be refused as "busy" with fewer than the limit running.
        const Gauge::Hold finished = std::move(job.permit);
    }
    // A closed channel means the connection is gone; the answer has nowhere to go.
    static_cast<void>(job.frames(std::move(frame)));
}

} // namespace varnel_desktop::relay::tunnel
