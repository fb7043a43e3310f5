#pragma once
// The records the server writes as JSON (HTTP answers, event-feed data, a finished turn's stored activity)
// and the enumerations whose lower-case words appear in them and in the database, under the names the
// server's code uses. They are described once, with the desktop's readers, in libs/api-records.

#include "api-records/writer.hpp"

namespace varnel_server::wire {

using varnel_api_records::ApprovalChoice;
using varnel_api_records::ArchiveFilter;
using varnel_api_records::CaptureRoute;
using varnel_api_records::CaptureStatus;
using varnel_api_records::ReplyStatus;
using varnel_api_records::SpeechPhase;
using varnel_api_records::SpeechState;
using varnel_api_records::StepKind;
using varnel_api_records::StepStatus;
using varnel_api_records::UsageMetric;

using varnel_api_records::parse;
using varnel_api_records::to_string;
using varnel_api_records::WordEnum;
using varnel_api_records::Words;

using varnel_api_records::ActivityStep;
using varnel_api_records::AgentActivity;
using varnel_api_records::ApprovalAnswered;
using varnel_api_records::ApprovalDecision;
using varnel_api_records::Approvals;
using varnel_api_records::Capture;
using varnel_api_records::ChunkResponse;
using varnel_api_records::Conversation;
using varnel_api_records::ConversationChange;
using varnel_api_records::DestinationInfo;
using varnel_api_records::KeptStep;
using varnel_api_records::PendingApproval;
using varnel_api_records::SpeechStatus;
using varnel_api_records::TurnActivity;
using varnel_api_records::UsageCount;
using varnel_api_records::UsageDay;
using varnel_api_records::UsageResponse;

using varnel_api_records::write;

} // namespace varnel_server::wire
