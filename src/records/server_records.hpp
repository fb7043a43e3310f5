#pragma once
// The other records the desktop side reads from the local server: the feed's `conversations`, `conversation`
// and `activity` events, a turn's kept activity and the answer to a sent message. Read with the rules of
// `api::Capture`: camelCase keys matched exactly, unknown keys skipped, a known key once, defaults only for
// an absent key (null is still the wrong type).

#include "records/capture.hpp"
#include "records/read_error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::api {

// One thread with its captures.
struct Conversation {
    std::string id{};
    std::string title{}; // empty when absent
    std::string updated_at{};
    bool archived = false;
    std::vector<Capture> captures{};

    friend bool operator==(const Conversation&, const Conversation&) = default;
};

// A change to one thread.
struct ConversationChange {
    std::string id{};
    bool archived = false;
    bool deleted = false;
    std::optional<std::string> title{};

    friend bool operator==(const ConversationChange&, const ConversationChange&) = default;
};

struct ActivityStep {
    std::string kind{}; // "tool" or "note"
    std::string text{};
    std::string status{}; // "running", "done" or "failed"

    friend bool operator==(const ActivityStep&, const ActivityStep&) = default;
};

// A stored step of a finished turn, written as one flat object: kind, text, status and at.
struct KeptStep {
    ActivityStep step{};
    std::string at{};

    friend bool operator==(const KeptStep&, const KeptStep&) = default;
};

// An agent's request to run something, waiting for the user's answer.
struct PendingApproval {
    std::string id{};
    std::string capture_id{};
    std::string conversation_id{};
    std::string conversation_title{};
    std::string what{};
    bool is_command = false;
    std::string reason{};
    std::vector<std::string> recent{};
    std::vector<std::string> choices{}; // words from "once", "session", "always", "deny"
    bool risky = false;
    std::string expires_at{};

    friend bool operator==(const PendingApproval&, const PendingApproval&) = default;
};

// The outcome of an approval request.
struct ApprovalDecision {
    std::string id{};
    std::string choice{};
    std::string by{};
    bool timed_out = false;
    std::string at{};
    std::string what{};

    friend bool operator==(const ApprovalDecision&, const ApprovalDecision&) = default;
};

// The live activity of a running turn.
struct AgentActivity {
    std::string capture_id{};
    std::string conversation_id{};
    std::vector<ActivityStep> steps{};
    std::string reply{};
    std::optional<PendingApproval> approval{};
    std::optional<ApprovalDecision> decision{};

    friend bool operator==(const AgentActivity&, const AgentActivity&) = default;
};

// The stored activity of one capture's turn.
struct TurnActivity {
    std::vector<KeptStep> steps{};
    std::string reply{};

    friend bool operator==(const TurnActivity&, const TurnActivity&) = default;
};

// The answer to a sent message (a whole capture record), of which only the thread is kept.
struct Sent {
    std::string conversation_id{};

    friend bool operator==(const Sent&, const Sent&) = default;
};

// Each reader takes one whole JSON text, white space alone around its value, and gives the whole record or
// a failure, never a part.
[[nodiscard]] records::Decoded<std::vector<Conversation>> read_conversations(std::string_view text);
[[nodiscard]] records::Decoded<ConversationChange> read_conversation_change(std::string_view text);
[[nodiscard]] records::Decoded<AgentActivity> read_agent_activity(std::string_view text);
[[nodiscard]] records::Decoded<TurnActivity> read_turn_activity(std::string_view text);
[[nodiscard]] records::Decoded<Sent> read_sent(std::string_view text);

} // namespace varnel_desktop::api
