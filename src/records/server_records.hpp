#pragma once
// The records the desktop side reads from the local server: captures (route answers, the feed's unnamed
// events, a thread's `captures`), the feed's `conversations`, `conversation` and `activity` events, a turn's
// kept activity and the answer to a sent message. The records are the server's own (libs/api-records); read
// by the desktop's manner there: camelCase keys matched exactly, unknown keys and those the desktop has no
// use for skipped, a known key once, defaults only for an absent key (null is still the wrong type, but for
// the values that may be absent), and a word this build does not know kept as it came (`Said`).

#include "api-records/agent_activity.hpp"
#include "api-records/conversation.hpp"
#include "api-records/layout.hpp"
#include "records/read_error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::records {

using Capture = varnel_api_records::ClientCapture;
using Conversation = varnel_api_records::ClientConversation;
using ActivityStep = varnel_api_records::BasicActivityStep<varnel_api_records::Client>;
using KeptStep = varnel_api_records::BasicKeptStep<varnel_api_records::Client>;
using TurnActivity = varnel_api_records::BasicTurnActivity<varnel_api_records::Client>;
using PendingApproval = varnel_api_records::BasicPendingApproval<varnel_api_records::Client>;
using ApprovalDecision = varnel_api_records::BasicApprovalDecision<varnel_api_records::Client>;
using AgentActivity = varnel_api_records::BasicAgentActivity<varnel_api_records::Client>;
using varnel_api_records::ConversationChange;

using varnel_api_records::ApprovalChoice;
using varnel_api_records::CaptureRoute;
using varnel_api_records::CaptureStatus;
using varnel_api_records::ReplyStatus;
using varnel_api_records::Said;
using varnel_api_records::StepKind;
using varnel_api_records::StepStatus;

// The answer to a sent message (a whole capture record), of which only the thread is kept.
struct Sent {
    std::string conversation_id{};

    friend bool operator==(const Sent&, const Sent&) = default;
};

constexpr auto layout_of(const Sent*) {
    return varnel_api_records::layout<Sent>(
        "struct Sent", varnel_api_records::field("conversationId", &Sent::conversation_id));
}

// Each reader takes one whole JSON text, white space alone around its value, and gives the whole record or
// a failure, never a part.
[[nodiscard]] Decoded<Capture> read_capture(std::string_view text);
// One unreadable capture fails the whole list.
[[nodiscard]] Decoded<std::vector<Capture>> read_captures(std::string_view text);
[[nodiscard]] Decoded<std::vector<Conversation>> read_conversations(std::string_view text);
[[nodiscard]] Decoded<ConversationChange> read_conversation_change(std::string_view text);
[[nodiscard]] Decoded<AgentActivity> read_agent_activity(std::string_view text);
[[nodiscard]] Decoded<TurnActivity> read_turn_activity(std::string_view text);
[[nodiscard]] Decoded<Sent> read_sent(std::string_view text);

} // namespace varnel_desktop::records
