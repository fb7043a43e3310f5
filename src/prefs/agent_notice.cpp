/*
 * Registers an observer that keeps the given sender and hands it a `ReloadPrefs` command.
 */
#include "prefs/agent_notice.hpp"

namespace varnel_desktop::prefs {

void tell_agent_of_updates(Global& global, SendCommand send) {
    global.observe([send = std::move(send)] { send(relay::Command{relay::Command::ReloadPrefs{}}); });
}

} // namespace varnel_desktop::prefs
