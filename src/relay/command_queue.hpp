#pragma once
// The agent's queue of commands for the relay link: any thread may add to it without waiting (the control
// socket's clients, the replies thread, the quit); the relay link alone takes from it. The agent closes it
// once the link has ended, so that later commands are dropped instead of piling up.

#include "records/command.hpp"
#include "relay/mailbox.hpp"

namespace varnel_desktop::relay::tunnel {

using CommandQueue = Mailbox<relay::Command>;

} // namespace varnel_desktop::relay::tunnel
