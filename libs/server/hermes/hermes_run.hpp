#pragma once
// The pipeline's handle on a running Hermes turn: a later message of the thread is steered into the run, and
// a cancel stops it. The stopped flag is shared with the turn, which must not try again once it was stopped.

#include "server/worker_interfaces.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace boost::asio {
class thread_pool;
}

namespace varnel_server::hermes {

class Client;

class HermesRun final : public traits::Run {
public:
    HermesRun(std::string run_id, std::shared_ptr<const Client> client, boost::asio::thread_pool& pool,
              std::shared_ptr<std::atomic<bool>> stopped);

    // The text goes in behind its source line; false when the run is over.
    [[nodiscard]] traits::Awaitable<traits::Outcome<bool>> steer(std::string message,
                                                                 traits::Source source) override;
    // The flag is set at once, before the request goes out, so the turn knows even if Hermes cannot be
    // reached.
    [[nodiscard]] traits::Awaitable<traits::Outcome<void>> stop() override;

    const std::string& run_id() const { return run_id_; }

private:
    std::string run_id_;
    std::shared_ptr<const Client> client_;
    boost::asio::thread_pool* pool_;
    std::shared_ptr<std::atomic<bool>> stopped_;
};

} // namespace varnel_server::hermes
