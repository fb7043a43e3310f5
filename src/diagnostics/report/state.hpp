#pragma once
// The few settings a diagnostics report carries, each as a word: which way crash reports, updates, the relay,
// location and usage sharing and the login item are set. Nothing that names the user or the computer.

#include "prefs/prefs.hpp"

#include <map>
#include <string>

namespace varnel_desktop::diagnostics::report {

// Keys in ascending byte order, as the report writes them.
using State = std::map<std::string, std::string>;

// autoUpdate, crashReports ("automatic"/"manual"), keepAwake, relay ("account" when signed in, else
// "own_relay" or "token" by whether a relay address goes with a relay token, else "none"), relayOn,
// shareLocation, shareUsage, startAtLogin; the switches as "on" or "off".
State state_of(const prefs::Prefs& prefs);

} // namespace varnel_desktop::diagnostics::report
