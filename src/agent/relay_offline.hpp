#pragma once
// The relay link's handling of the agent's commands while no relay connection is open: pairing on the home
// network, answering its check codes, cancelling and dismissing, and removing devices. This build has no
// relay tunnel yet, so the `relay` thread runs only this: its status stays `Off`.

#include "agent/queue.hpp"
#include "common/async/watch.hpp"
#include "records/command.hpp"
#include "relay/config.hpp"
#include "relay/shared.hpp"

#include <memory>
#include <string_view>

namespace varnel_desktop::agent {

inline constexpr std::string_view no_home_address_text =
    "This Mac can't pair on your home network right now: it has no network address, or Varnel isn't "
    "listening "
    "on it. Join your network and try again, or connect the relay.";
inline constexpr std::string_view updating_text =
    "Varnel is restarting to update itself. Try again in a moment.";

// One command; `server_url` is the local server's address of the configuration in force.
void offline(relay::tunnel::Shared& shared, const relay::Command& command, std::string_view server_url);

// The body of the `relay` thread: every command of the queue until `Quit` or until no sender is left.
void run_relay_link(varnel::async::Watch<relay::Config> config, Receiver<relay::Command> commands,
                    std::shared_ptr<relay::tunnel::Shared> shared);

} // namespace varnel_desktop::agent
