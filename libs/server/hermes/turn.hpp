#pragma once
// What a streamed Hermes turn learns from its events, and how it ends: a reply, a failure, a failure for want
// of credit, or one more try over the plain chat endpoint. Pure logic: no input or output, no locks.

#include "common/json_fields.hpp"
#include "server/turn_progress/progress.hpp"
#include "server/worker_interfaces.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varnel_server::hermes::turn {

struct RuntimeModel {
    std::optional<std::string> model;
};

// The JSON object of one stream event. Every member may be missing, null counts as missing, and a typed
// member of another JSON type makes the whole event unreadable.
struct StreamEvent {
    std::optional<std::string> session_id;
    std::optional<std::string> model;
    std::optional<RuntimeModel> runtime;
    std::optional<std::string> tool_name;
    std::optional<std::string> preview;
    std::optional<std::string> delta;
    std::optional<std::string> text;
    std::optional<bool> already_streamed;
    std::optional<std::string> content;
    std::optional<std::string> message;
    std::optional<std::string> turn_exit_reason;
    std::optional<std::string> run_id;
    std::optional<std::string> request_id;
    std::optional<std::string> command;
    std::optional<std::string> description;
    // Any JSON value; what counts is decided where the approval request is read.
    std::optional<varnel::json::Value> execution_generation;
    std::optional<varnel::json::Value> pattern_key;
    std::optional<varnel::json::Value> choices;
    std::optional<varnel::json::Value> smart_denied;
};

[[nodiscard]] std::expected<StreamEvent, varnel::json::FieldError>
read_event(const varnel::json::Value& value);
// An event's data text, lone surrogate escapes repaired first; the failure is the reader's text.
[[nodiscard]] std::expected<StreamEvent, std::string> parse_event(std::string_view data);

// What an "approval.request" event asks, with what Hermes needs to take the answer.
struct Approval {
    std::optional<std::uint64_t> execution_generation;
    std::string run_id;
    traits::ApprovalAsk ask;
    std::optional<std::string> request_id;
    bool operator==(const Approval&) const = default;
};

// The turn must fail with this text.
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};

using Applied = std::variant<std::monostate, Approval, Failed>;

struct Finished {
    enum class Outcome { reply, retry, failure, out_of_credit };
    std::string session;
    Outcome outcome;
    std::string text;
    bool operator==(const Finished&) const = default;
};

using ProgressCallback = std::function<void(turn_progress::Progress)>;

struct Turn {
    std::string session; // the Hermes session the turn ends in
    std::optional<std::string> model;
    std::optional<std::string> final_text;
    std::optional<std::string> note;
    std::optional<std::string> failure_reason;
    std::optional<std::string> run_id; // the first one any event carried

    explicit Turn(std::string session_id) : session(std::move(session_id)) {}

    // Takes in one event; sends at most one progress report before it answers.
    Applied apply(std::string_view name, StreamEvent event, const ProgressCallback& progress);
    // Decides how the turn ends once its stream has.
    Finished finish() &&;
};

// Exit reasons after which a run is over for good, and those for which the plain endpoint is tried again.
bool is_final_reason(std::string_view reason);
bool is_transient_reason(std::string_view reason);

} // namespace varnel_server::hermes::turn
