#pragma once
// Launching a thread's reviewed handoff request in the coding app exactly once. The thread's attempt is saved
// before anything is sent; once it is, only that saved request can go out again (a retry), under the same
// grant namespace. A guard handed to the transport re-checks the thread right before the launch call is
// written, and the receipt is stored by compare-and-set. Launches of one thread run one at a time, behind a
// gate of that thread's own, so their waits for the coding app hold up no other thread's work. Until the
// pipeline's transport is installed (`Captures::enable_t3_handoff`), every launch is refused.
//
//     auto receipt = co_await pipeline.launches().handoff(thread_id, request);   // the desktop's drawer

#include "server/captures/error.hpp"
#include "server/captures/handoff/launch.hpp"
#include "server/captures/handoff/thread_gates.hpp"
#include "server/handoff/records.hpp"
#include "server/handoff/transport.hpp"

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::captures {
struct Core;
struct State;
} // namespace varnel_server::captures

namespace varnel_server::captures::handoff {

class Launches {
public:
    explicit Launches(Core& core) : core_(core) {}

    // The desktop's launch, run as a task of its own that a caller who stops waiting does not cut off.
    [[nodiscard]] boost::asio::awaitable<Result<varnel_server::handoff::Receipt>>
    handoff(std::string thread_id, varnel_server::handoff::Request request) const;
    // A launch confirmed by the command capture `capture_id`, checked first and run as a task of its own.
    [[nodiscard]] boost::asio::awaitable<Result<varnel_server::handoff::Receipt>>
    handoff_from_message(std::string thread_id, varnel_server::handoff::Request request,
                         std::string capture_id) const;
    // The launch itself, in the caller's task.
    [[nodiscard]] boost::asio::awaitable<Result<varnel_server::handoff::Receipt>>
    launch_handoff(std::string thread_id, varnel_server::handoff::Request request,
                   std::optional<std::string> confirmation) const;

private:
    [[nodiscard]] boost::asio::awaitable<Result<varnel_server::handoff::Receipt>>
    detached(std::string thread_id, varnel_server::handoff::Request request,
             std::optional<std::string> confirmation, std::string_view interrupted) const;
    [[nodiscard]] boost::asio::awaitable<Result<varnel_server::handoff::Receipt>>
    first_launch(Launch& launch) const;
    [[nodiscard]] boost::asio::awaitable<Result<varnel_server::handoff::Receipt>> retry(Launch& launch) const;
    [[nodiscard]] boost::asio::awaitable<Result<varnel_server::handoff::Receipt>>
    send(Launch& launch, varnel_server::handoff::Attempt attempt) const;
    // Keeps the attempt with the failure's message, so that only the same request can be retried; the error
    // to answer (the store's, when the attempt could not be kept).
    [[nodiscard]] boost::asio::awaitable<Error>
    keep_for_retry(const Launch& launch, const varnel_server::handoff::Attempt& expected,
                   varnel_server::handoff::Attempt& attempt, std::string message) const;
    // Stores the complete receipt by compare-and-set and, when it was stored, archives the thread if it is
    // unchanged since the attempt was saved.
    [[nodiscard]] Result<varnel_server::handoff::Receipt>
    store_receipt(State& state, const Launch& launch, const varnel_server::handoff::Attempt& expected,
                  const varnel_server::handoff::Attempt& attempt) const;

    Core& core_;
    mutable ThreadGates gates_;
};

} // namespace varnel_server::captures::handoff
