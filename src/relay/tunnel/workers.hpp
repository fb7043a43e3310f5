#pragma once
// How a relay connection starts the work that waits on the local server, off its own task: a forwarded
// request on the blocking pool, and a device event stream whose admission waits on the runtime and whose
// reading blocks a thread of the pool. Tests give their own to hold or count the work.

#include "relay/tunnel/forward_worker.hpp"
#include "relay/tunnel/stream_worker.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <functional>

namespace varnel_desktop::relay::tunnel {

struct Workers {
    std::function<void(ForwardJob)> forward;
    std::function<void(StreamJob)> stream;

    // Forwards on `blocking`; streams admitted on `runtime`, then read on `blocking`.
    static Workers on(boost::asio::any_io_executor runtime, boost::asio::any_io_executor blocking);
};

} // namespace varnel_desktop::relay::tunnel
