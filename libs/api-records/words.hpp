#pragma once
// The enumerations whose lower-case words appear in the API's records and in the server's database, and the
// words of each.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace varnel_api_records {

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

} // namespace varnel_api_records
