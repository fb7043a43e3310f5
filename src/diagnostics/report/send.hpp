#pragma once
// The upload of a report to the account server: one POST of its pretty JSON to "{server}/api/diagnostics"
// with the computer's token, on a client of its own (30 s to connect and 30 s for the whole call, no retry).
// The token never follows a redirect. Blocks the calling thread.
//
// Success is the `id` text of the answer (200 or 201); every failure is one sentence for the user naming the
// account server's host: it couldn't be reached, didn't confirm, no longer knows the computer (401), takes
// no diagnostics (404, 405), has had enough today (429), refused it with its own `error`, or answered some
// other status.

#include "diagnostics/report/report.hpp"
#include "diagnostics/report/target.hpp"

#include <expected>
#include <string>

namespace varnel_desktop::diagnostics::report {

[[nodiscard]] std::expected<std::string, std::string> send(const Report& report, const Target& target);

} // namespace varnel_desktop::diagnostics::report
