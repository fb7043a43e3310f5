#pragma once
// What the agent's usage thread reads and writes (usage/pass.hpp): the system clock, `preferences.json`, the
// relay account's token from the keychain, the account servers of the service's relays, `usage.json` in the
// app folder, this build's client text and the agent's log.

#include "agent/usage/pass.hpp"

namespace varnel_desktop::agent {

usage::Sources usage_sources();

} // namespace varnel_desktop::agent
