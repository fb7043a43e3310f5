#pragma once
// The `updater` thread of the agent: the updater's loop on the start step's result, the relay link's shared
// state (for the idle test, the update hold and the published state), the configuration watch (for the local
// server's address at each test) and the requests of the desktop app.
//
//     auto [requests, taken] = api::channel<update::Request>();
//     start_thread("updater", [&] { update::run({std::move(start), shared, config, std::move(taken), …}); });

#include "agent/update/restart.hpp"
#include "agent/update/updater.hpp"
#include "api/channel.hpp"
#include "common/async/watch.hpp"
#include "relay/config.hpp"

#include <filesystem>
#include <memory>

namespace varnel_desktop::relay {
class Shared;
}

namespace varnel_desktop::agent::update {

struct ThreadParts {
    Start start;
    std::shared_ptr<relay::Shared> shared;
    varnel::async::Watch<relay::Config> config;
    api::ChannelReceiver<Request> requests;
    std::shared_ptr<Restarter> restarter;
    std::filesystem::path socket; // agent.sock, which a running new version answers on
};

// The thread's body; never returns in the agent (the request channel outlives it).
void run(ThreadParts parts);

} // namespace varnel_desktop::agent::update
