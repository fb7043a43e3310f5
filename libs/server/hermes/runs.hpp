#pragma once
// The endpoints of a Hermes run: its state, steering more text into it, stopping it and answering one of its
// approval requests. All are short requests and block their thread: they belong on the blocking pool.

#include "server/hermes/client.hpp"
#include "server/hermes/turn.hpp"
#include "server/wire.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace varnel_server::hermes {

// The run's current execution generation; none when it has none or cannot be read (which is logged).
std::optional<std::uint64_t> generation(const Client& client, std::string_view run_id);

// true: the run took the text; false: the run is over (404 or 409).
[[nodiscard]] std::expected<bool, HermesError> steer(const Client& client, std::string_view run_id,
                                                     std::string_view text);

// A run that is over already (404 or 409) counts as stopped.
[[nodiscard]] std::expected<void, HermesError> stop(const Client& client, std::string_view run_id);

// Sends the choice with the request's id and the run's generation. A request Hermes no longer waits on counts
// as answered; a stale generation is read again and the answer sent once more.
[[nodiscard]] std::expected<void, HermesError> answer(const Client& client, const turn::Approval& approval,
                                                      wire::ApprovalChoice choice);

// After an answer that could not be delivered: logs why and stops the run, which would otherwise wait.
void stop_after_refusal(const Client& client, const turn::Approval& approval, std::string_view error_text);

} // namespace varnel_server::hermes
