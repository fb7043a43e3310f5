#pragma once
// What a report made from the preferences must never show: the relay token and the account's e-mail
// address, then this user's and this computer's own values (redaction/known.hpp).

#include "prefs/prefs.hpp"
#include "redaction/known.hpp"

#include <optional>
#include <string>

namespace varnel_desktop::diagnostics::report {

// `computer_name` as the system gives it; none when it has none.
varnel_redaction::Known known_of(const prefs::Prefs& prefs, const std::optional<std::string>& computer_name);

// The same with this computer's name, which runs the system's tool: never on the UI thread's hot path.
varnel_redaction::Known known_of(const prefs::Prefs& prefs);

} // namespace varnel_desktop::diagnostics::report
