#pragma once
// Writing the API's records as the server sends them: every record's keys in its described order, an absent
// value written as null or left out as its description says.

#include "api-records/agent_activity.hpp"
#include "api-records/agent_settings.hpp"
#include "api-records/approval.hpp"
#include "api-records/capture.hpp"
#include "api-records/conversation.hpp"
#include "api-records/handoff.hpp"
#include "api-records/handoff_review.hpp"
#include "api-records/server_status.hpp"
#include "api-records/turn_activity.hpp"
#include "api-records/usage.hpp"

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace varnel_api_records {

// The JSON values, for callers that put a record inside a larger document (nlohmann finds these by ADL).
void to_json(nlohmann::ordered_json& out, const Capture& record);
void to_json(nlohmann::ordered_json& out, const Conversation& record);
void to_json(nlohmann::ordered_json& out, const ConversationChange& record);
void to_json(nlohmann::ordered_json& out, const ActivityStep& record);
void to_json(nlohmann::ordered_json& out, const KeptStep& record);
void to_json(nlohmann::ordered_json& out, const TurnActivity& record);
void to_json(nlohmann::ordered_json& out, const AgentActivity& record);
void to_json(nlohmann::ordered_json& out, const PendingApproval& record);
void to_json(nlohmann::ordered_json& out, const ApprovalDecision& record);
void to_json(nlohmann::ordered_json& out, const Approvals& record);
void to_json(nlohmann::ordered_json& out, const ApprovalAnswered& record);
void to_json(nlohmann::ordered_json& out, const UsageCount& record);
void to_json(nlohmann::ordered_json& out, const UsageDay& record);
void to_json(nlohmann::ordered_json& out, const UsageResponse& record);
void to_json(nlohmann::ordered_json& out, const ChunkResponse& record);
void to_json(nlohmann::ordered_json& out, const SpeechStatus& record);
void to_json(nlohmann::ordered_json& out, const DestinationInfo& record);
namespace handoff {
void to_json(nlohmann::ordered_json& out, const Request& record);
void to_json(nlohmann::ordered_json& out, const Project& record);
void to_json(nlohmann::ordered_json& out, const Receipt& record);
void to_json(nlohmann::ordered_json& out, const Attempt& record);
void to_json(nlohmann::ordered_json& out, const Identity& record);
void to_json(nlohmann::ordered_json& out, const Intent& record);
void to_json(nlohmann::ordered_json& out, const Targets& record);
void to_json(nlohmann::ordered_json& out, const Draft& record);
} // namespace handoff

// The compact UTF-8 text of a record, or of a list of records (Capture, Conversation, DestinationInfo,
// handoff::Project).
template <typename Record> std::string write(const Record& record);

// The same text indented by two spaces, as the desktop sends the bodies it writes (AgentSelection).
template <typename Record> std::string write_indented(const Record& record);

} // namespace varnel_api_records
