#include "relay/tunnel/workers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

namespace varnel_desktop::relay::tunnel {

Workers Workers::on(boost::asio::any_io_executor runtime, boost::asio::any_io_executor blocking) {
    return {
        .forward =
            [blocking](ForwardJob job) {
                boost::asio::post(blocking,
                                  [job = std::move(job)]() mutable { forward_worker(std::move(job)); });
            },
        .stream =
            [runtime, blocking](StreamJob job) {
                // The worker answers the relay itself; an exception inside it ends only that stream.
                boost::asio::co_spawn(runtime, stream_worker(std::move(job), blocking),
                                      boost::asio::detached);
            },
    };
}

} // namespace varnel_desktop::relay::tunnel
