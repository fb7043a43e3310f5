#pragma once
// The Hermes destination: the model to ask for and the client that its turns, runs and approvals share. A
// turn goes to the thread's Hermes session (made on its first turn) as a streamed chat.

#include "server/hermes/client.hpp"
#include "server/worker_interfaces.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace boost::asio {
class thread_pool;
}

namespace varnel_server::hermes {

// A limit of a streamed turn as the configuration gives it, in seconds: 0 means none.
std::optional<std::chrono::milliseconds> turn_limit(std::uint64_t seconds);

class Hermes final : public traits::Destination {
public:
    // Never fails: a bad address shows when a request is made. Every blocking request of the destination and
    // of the handles it gives out runs on the pool, which must outlive them.
    static Hermes make(boost::asio::thread_pool& pool, std::string base_address, std::string key,
                       std::optional<std::chrono::milliseconds> idle_limit,
                       std::optional<std::chrono::milliseconds> overall_limit);

    // The same destination asking for this model; an empty text means the agent's default model.
    Hermes with_model(std::string model) const;

    std::string id() const override { return "hermes"; }
    const std::optional<std::string>& model() const { return model_; }
    const std::shared_ptr<const Client>& client() const { return client_; }

    // The conversation key names the session of a thread's first turn ("varnel_" and the key); a session to
    // resume is used as it is. The result's reference is the session the thread goes on in.
    [[nodiscard]] traits::Awaitable<traits::Outcome<traits::Dispatched>>
    dispatch(std::string conversation, std::string message, std::optional<std::string> session,
             traits::Source source, traits::Hooks hooks) override;

private:
    Hermes(boost::asio::thread_pool& pool, std::shared_ptr<const Client> client)
        : pool_(&pool), client_(std::move(client)) {}

    boost::asio::thread_pool* pool_;
    std::optional<std::string> model_;
    std::shared_ptr<const Client> client_;
};

} // namespace varnel_server::hermes
