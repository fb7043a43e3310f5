#pragma once
// The server's records as the desktop's client of the server names them, with their words' enumerations.

#include "records/server_records.hpp"

namespace varnel_desktop::api {

using records::ActivityStep;
using records::AgentActivity;
using records::ApprovalDecision;
using records::Capture;
using records::Conversation;
using records::ConversationChange;
using records::KeptStep;
using records::PendingApproval;
using records::Sent;
using records::TurnActivity;

using records::read_agent_activity;
using records::read_capture;
using records::read_captures;
using records::read_conversation_change;
using records::read_conversations;
using records::read_sent;
using records::read_turn_activity;

using records::ApprovalChoice;
using records::CaptureRoute;
using records::CaptureStatus;
using records::ReplyStatus;
using records::Said;
using records::StepKind;
using records::StepStatus;
using varnel_api_records::to_string;

} // namespace varnel_desktop::api
