#pragma once
// The Hermes destination: the model to ask for and the client that its turns, runs and approvals share.

#include "server/hermes/client.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace varnel_server::hermes {

// A limit of a streamed turn as the configuration gives it, in seconds: 0 means none.
std::optional<std::chrono::milliseconds> turn_limit(std::uint64_t seconds);

class Hermes {
public:
    // Never fails: a bad address shows when a request is made.
    static Hermes make(std::string base_address, std::string key,
                       std::optional<std::chrono::milliseconds> idle_limit,
                       std::optional<std::chrono::milliseconds> overall_limit);

    // The same destination asking for this model; an empty text means the agent's default model.
    Hermes with_model(std::string model) const;

    std::string id() const { return "hermes"; }
    const std::optional<std::string>& model() const { return model_; }
    const std::shared_ptr<const Client>& client() const { return client_; }

private:
    explicit Hermes(std::shared_ptr<const Client> client) : client_(std::move(client)) {}

    std::optional<std::string> model_;
    std::shared_ptr<const Client> client_;
};

} // namespace varnel_server::hermes
