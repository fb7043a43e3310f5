#pragma once
// The agent's keep-awake task, on the main thread's runtime: a pass (keeper.hpp) at once, then one after each
// tick (10 s) or at once when the policy changes, whichever comes first; a change of the power source is
// noticed at the next tick. The task ends when the policy watch is closed, letting go of a hold without a log
// line; if its runtime is torn down instead, the hold goes with it.
//
//     boost::asio::co_spawn(io, awake::run(keep_awake_watch, awake::Layers::system()),
//     boost::asio::detached);

#include "agent/awake/layers.hpp"
#include "common/async/watch.hpp"
#include "prefs/prefs.hpp"

#include <boost/asio/awaitable.hpp>

namespace varnel_desktop::agent::awake {

boost::asio::awaitable<void> run(varnel::async::Watch<prefs::KeepAwake> policy, Layers layers);

} // namespace varnel_desktop::agent::awake
