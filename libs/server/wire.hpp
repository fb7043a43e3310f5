#pragma once
// The records the server writes as JSON (HTTP answers, event-feed data, a finished turn's stored activity)
// and the enumerations whose lower-case words appear in them and in the database. Every record writes its
// keys in one fixed order; an absent value is written as null or left out, as each field's comment says.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::wire {

// ---- Enumerations written as words ----

enum class CaptureStatus { recording, finalizing, done, failed, discarded };
enum class ReplyStatus { none, draft, pending, done, failed, cancelled, steered, waiting };
enum class CaptureRoute { relay, direct };
enum class ApprovalChoice { once, session, always, deny };
enum class StepKind { tool, note };
enum class StepStatus { running, done, failed };
enum class UsageMetric {
    recordings,
    recording_seconds,
    messages,
    sends,
    send_failures,
    transcription_failures,
    clients
};
enum class SpeechState { loading, ready, stopped };
enum class SpeechPhase { downloading, preparing };
// Which threads a thread list keeps, by their archived mark.
enum class ArchiveFilter { active, archived, all };

// The words of each enumeration, in the order of its variants.
template <typename E> struct Words;
template <> struct Words<CaptureStatus> {
    static constexpr std::array<std::string_view, 5> list{"recording", "finalizing", "done", "failed",
                                                          "discarded"};
};
template <> struct Words<ReplyStatus> {
    static constexpr std::array<std::string_view, 8> list{"none",   "draft",     "pending", "done",
                                                          "failed", "cancelled", "steered", "waiting"};
};
template <> struct Words<CaptureRoute> {
    static constexpr std::array<std::string_view, 2> list{"relay", "direct"};
};
template <> struct Words<ApprovalChoice> {
    static constexpr std::array<std::string_view, 4> list{"once", "session", "always", "deny"};
};
template <> struct Words<StepKind> { static constexpr std::array<std::string_view, 2> list{"tool", "note"}; };
template <> struct Words<StepStatus> {
    static constexpr std::array<std::string_view, 3> list{"running", "done", "failed"};
};
template <> struct Words<UsageMetric> {
    static constexpr std::array<std::string_view, 7> list{
        "recordings",    "recording_seconds",      "messages", "sends",
        "send_failures", "transcription_failures", "clients"};
};
template <> struct Words<SpeechState> {
    static constexpr std::array<std::string_view, 3> list{"loading", "ready", "stopped"};
};
template <> struct Words<SpeechPhase> {
    static constexpr std::array<std::string_view, 2> list{"downloading", "preparing"};
};

template <> struct Words<ArchiveFilter> {
    static constexpr std::array<std::string_view, 3> list{"active", "archived", "all"};
};

template <typename E>
concept WordEnum = std::is_enum_v<E> && requires {
    Words<E>::list;
};

template <WordEnum E> constexpr std::string_view to_string(E value) {
    return Words<E>::list[static_cast<std::size_t>(value)];
}

// The variant whose word equals the text exactly (case, spaces and all); nothing for any other text.
template <WordEnum E> constexpr std::optional<E> parse(std::string_view text) {
    for (std::size_t i = 0; i < Words<E>::list.size(); ++i) {
        if (Words<E>::list[i] == text) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

// ---- Records ----

struct Capture {
    std::string id{};
    std::string conversation_id{};
    std::string device{};
    std::string started_at{};
    std::optional<std::string> ended_at{}; // null when absent
    CaptureStatus status = CaptureStatus::recording;
    std::string partial{};
    std::optional<std::string> transcript{};     // null when absent
    std::optional<std::string> raw_transcript{}; // null when absent
    double audio_seconds = 0.0;
    std::int64_t audio_bytes = 0;
    bool has_audio = false;
    std::optional<std::string> destination{};     // null when absent
    std::optional<std::string> destination_ref{}; // null when absent
    std::optional<std::string> model{};           // omitted when absent
    std::optional<std::string> resolved_model{};  // omitted when absent
    ReplyStatus reply_status = ReplyStatus::none;
    std::optional<std::string> reply{};         // null when absent
    std::optional<std::string> reply_compact{}; // null when absent
    std::optional<CaptureRoute> route{};        // null when absent
    std::optional<CaptureRoute> client_route{}; // null when absent
    std::optional<std::string> received_at{};   // null when absent
    std::optional<std::string> dispatched_at{}; // null when absent
    bool queued = false;
    bool reply_read = false;
    bool typed = false;
    std::optional<std::string> steered_into{}; // omitted when absent
    bool unheard = false;                      // written only when true
    bool cut_short = false;                    // written only when true

    bool operator==(const Capture&) const = default;
};

struct Conversation {
    std::string id{};
    std::string title{};
    std::string updated_at{};
    std::optional<std::string> destination{};     // null when absent
    std::optional<std::string> destination_ref{}; // null when absent
    bool archived = false;
    std::vector<Capture> captures{}; // oldest first

    bool operator==(const Conversation&) const = default;
};

struct ConversationChange {
    std::string id{};
    bool archived = false;
    bool deleted = false;
    std::optional<std::string> title{}; // omitted when absent

    bool operator==(const ConversationChange&) const = default;
};

struct ActivityStep {
    StepKind kind = StepKind::note;
    std::string text{};
    StepStatus status = StepStatus::running;

    bool operator==(const ActivityStep&) const = default;
};

// A step as kept after its turn; written flat: kind, text, status, at.
struct KeptStep {
    StepKind kind = StepKind::note;
    std::string text{};
    StepStatus status = StepStatus::running;
    std::string at{};

    bool operator==(const KeptStep&) const = default;
};

struct TurnActivity {
    std::vector<KeptStep> steps{};
    std::string reply{}; // the empty text when there is none

    bool operator==(const TurnActivity&) const = default;

    // Reads the stored form. The text must be an object holding `steps` and `reply` once each (other keys are
    // skipped), or an array of those two values; each step an object holding its four keys once each.
    [[nodiscard]] static std::expected<TurnActivity, std::string> read(std::string_view json);

    // What of a finished or stopped turn is kept: without `keep_reply` the reply becomes the empty text; an
    // activity left with no steps and a blank reply is not kept at all.
    static std::optional<TurnActivity> kept(TurnActivity activity, bool keep_reply);
};

struct PendingApproval {
    std::string id{};
    std::string capture_id{};
    std::string conversation_id{};
    std::string conversation_title{};
    std::string what{};
    bool is_command = false;
    std::string reason{};
    std::vector<std::string> recent{};
    std::vector<ApprovalChoice> choices{};
    bool risky = false;
    std::string asked_at{};
    std::string expires_at{};

    bool operator==(const PendingApproval&) const = default;
};

struct ApprovalDecision {
    std::string id{};
    std::string capture_id{};
    std::string conversation_id{};
    ApprovalChoice choice = ApprovalChoice::deny;
    std::string by{}; // the empty text for a time-out
    bool timed_out = false;
    std::string at{};
    std::string what{};

    bool operator==(const ApprovalDecision&) const = default;
};

struct AgentActivity {
    std::string capture_id{};
    std::string conversation_id{};
    std::vector<ActivityStep> steps{};
    std::string reply{};
    std::optional<PendingApproval> approval{};  // omitted when absent
    std::optional<ApprovalDecision> decision{}; // omitted when absent

    bool operator==(const AgentActivity&) const = default;
};

struct Approvals {
    std::vector<PendingApproval> approvals{};
};

struct ApprovalAnswered {
    ApprovalDecision decision;
};

struct UsageCount {
    UsageMetric metric = UsageMetric::recordings;
    std::string key{};
    std::int64_t count = 0;

    bool operator==(const UsageCount&) const = default;
};

struct UsageDay {
    std::string day{};
    std::vector<UsageCount> counts{};

    bool operator==(const UsageDay&) const = default;
};

struct UsageResponse {
    std::vector<UsageDay> days{};
};

struct ChunkResponse {
    std::int64_t ack = 0;
    std::string partial{};
};

struct SpeechStatus {
    SpeechState state = SpeechState::loading;
    std::optional<std::string> model{};         // omitted when absent
    std::optional<SpeechPhase> phase{};         // omitted when absent
    std::optional<double> fraction{};           // omitted when absent
    std::optional<std::uint64_t> total_bytes{}; // omitted when absent
    std::optional<std::string> error{};         // omitted when absent
};

struct DestinationInfo {
    std::string id{};
    std::string name{};
    bool configured = false;
    bool reachable = false;
    std::optional<std::string> url{}; // null when absent
    std::string detail{};
};

// ---- Writing ----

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

// The compact UTF-8 text of a record, or of a list of records (Capture, Conversation, DestinationInfo).
template <typename Record> std::string write(const Record& record);

} // namespace varnel_server::wire
