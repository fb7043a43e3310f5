#pragma once
// A thread's coding handoff as the desktop's drawer reads it from the local server: the draft it reviews, the
// request a launch already sent (`HandoffAttempt`), what a finished launch left (`HandoffReceipt`), and the
// projects the brief may go to (the server's own `Project`). Only the fields the drawer uses are kept; the
// server's other keys are skipped like unknown ones. A known key given twice, a required key missing or an
// interaction mode this build does not know fails the whole record; an optional key may be absent or null.
//
//     records::Decoded<records::HandoffDraft> draft = records::read_handoff_draft(answer.body);

#include "api-records/handoff.hpp"
#include "api-records/layout.hpp"
#include "records/read_error.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::records {

using varnel_api_records::handoff::InteractionMode;
using HandoffProject = varnel_api_records::handoff::Project;

// The largest answer body either reader is handed; a longer one fails while it arrives.
inline constexpr std::size_t handoff_body_cap = std::size_t{10} * 1024 * 1024;

// The request an earlier launch saved, as a retry sends it again.
struct HandoffAttempt {
    std::string project_id{};
    std::string title{};
    std::string prompt{};
    std::optional<InteractionMode> interaction_mode{};
    std::optional<std::string> source_revision{};

    friend bool operator==(const HandoffAttempt&, const HandoffAttempt&) = default;
};

struct HandoffReceipt {
    std::string thread_id{};
    std::string project_name{};
    std::optional<std::string> thread_url{};
    std::string status{};

    friend bool operator==(const HandoffReceipt&, const HandoffReceipt&) = default;
};

struct HandoffDraft {
    bool available = false;
    std::string detail{};
    std::string request_id{};
    std::string title{};
    std::string prompt{};
    std::vector<HandoffProject> projects{}; // in the server's order
    std::optional<std::string> selected_project_id{};
    std::optional<std::string> recent_target_id{};
    std::optional<InteractionMode> interaction_mode{};
    std::optional<std::string> source_revision{};
    // Target id to the project suggested for it.
    std::map<std::string, std::string> suggested_project_ids{};
    std::optional<HandoffAttempt> attempt{};
    std::optional<HandoffReceipt> receipt{};

    friend bool operator==(const HandoffDraft&, const HandoffDraft&) = default;
};

constexpr auto layout_of(const HandoffAttempt*) {
    using A = HandoffAttempt;
    using varnel_api_records::field;
    using varnel_api_records::Take;
    using varnel_api_records::Write;
    return varnel_api_records::layout<A>(
        "struct HandoffAttempt", field("projectId", &A::project_id), field("title", &A::title),
        field("prompt", &A::prompt),
        field("interactionMode", &A::interaction_mode, Write::value, Take::optional),
        field("sourceRevision", &A::source_revision, Write::value, Take::optional));
}

constexpr auto layout_of(const HandoffReceipt*) {
    using R = HandoffReceipt;
    using varnel_api_records::field;
    using varnel_api_records::Take;
    using varnel_api_records::Write;
    return varnel_api_records::layout<R>(
        "struct HandoffReceipt", field("threadId", &R::thread_id), field("projectName", &R::project_name),
        field("threadUrl", &R::thread_url, Write::value, Take::optional), field("status", &R::status));
}

constexpr auto layout_of(const HandoffDraft*) {
    using D = HandoffDraft;
    using varnel_api_records::field;
    using varnel_api_records::Take;
    using varnel_api_records::Write;
    return varnel_api_records::layout<D>(
        "struct HandoffDraft", field("available", &D::available), field("detail", &D::detail),
        field("requestId", &D::request_id), field("title", &D::title), field("prompt", &D::prompt),
        field("projects", &D::projects),
        field("selectedProjectId", &D::selected_project_id, Write::value, Take::optional),
        field("recentTargetId", &D::recent_target_id, Write::value, Take::optional),
        field("interactionMode", &D::interaction_mode, Write::value, Take::optional),
        field("sourceRevision", &D::source_revision, Write::value, Take::optional),
        field("suggestedProjectIds", &D::suggested_project_ids, Write::value, Take::optional),
        field("attempt", &D::attempt, Write::value, Take::optional),
        field("receipt", &D::receipt, Write::value, Take::optional));
}

// Each reader takes one whole JSON text, white space alone after its value, and gives the whole record or a
// failure, never a part.
[[nodiscard]] Decoded<HandoffDraft> read_handoff_draft(std::string_view text);
[[nodiscard]] Decoded<HandoffReceipt> read_handoff_receipt(std::string_view text);

} // namespace varnel_desktop::records
