#pragma once
// The work a relay `stream` starts once the request was opened and checked: a slot for the stream, the
// server's stream passed on as `chunk` frames, and an `end` frame with the code word of its error, if any.
// A stream the relay cancelled (or whose connection went) ends without an `end`.
//
//     boost::asio::co_spawn(runtime, tunnel::stream_worker(std::move(job), pool.get_executor()), detached);

#include "relay/forward/stream_local.hpp"
#include "relay/gauge.hpp"
#include "relay/shared.hpp"
#include "relay/tunnel/stream_table.hpp"
#include "relay/tunneled_stream.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

namespace varnel_desktop::relay::tunnel {

struct StreamJob {
    std::shared_ptr<Shared> shared;
    FrameSender frames;
    std::string server_url;
    std::string relay_url;
    std::shared_ptr<StreamTable> streams; // the connection's; this stream leaves it when it ends
    std::shared_ptr<TunneledStream> stream;
    varnel_relay_proto::RequestHeader request; // opened and checked (forward::open_stream)
    std::string device_id;                     // the device's own id
    store::Keys keys;
    std::uint64_t rid = 0;
    Gauge::Hold waiting; // of `streams_waiting`, given back once the slot is granted or refused
    forward::StreamLimits limits{};
};

// Waits for a slot on the caller's executor; the stream itself blocks a thread of `blocking`.
boost::asio::awaitable<void> stream_worker(StreamJob job, boost::asio::any_io_executor blocking);

} // namespace varnel_desktop::relay::tunnel
