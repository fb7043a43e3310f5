#pragma once
// The one-word status of a thread row, with its mark and colour.
//
// Usage:
//     if (const auto status = sidebar::row_status(conversation, waiting_approval)) {
//         const sidebar::Label label = sidebar::label(*status, now);   // "Working 3m", spinner, muted
//     }

#include "api/server_records.hpp"
#include "common/time.hpp"
#include "view/model/look/mark.hpp"

#include <optional>
#include <string>

namespace varnel_desktop::view::model::sidebar {

struct RowStatus {
    enum class Kind { Recording, Transcribing, NeedsApproval, Working, Waiting, Draft, Failed };
    Kind kind = Kind::Working;
    // Only for Working: when the turn was sent to the agent.
    std::optional<varnel::time::Clock::time_point> started{};

    friend bool operator==(const RowStatus&, const RowStatus&) = default;
};

std::optional<RowStatus> row_status(const api::Conversation& conversation, bool waiting_approval);

struct Label {
    look::Mark mark;
    std::string text;

    friend bool operator==(const Label&, const Label&) = default;
};

// `now` moves the elapsed time of Working.
Label label(const RowStatus& status, varnel::time::Clock::time_point now);

// Whole seconds as "42s", "3m" or "1h 5m"; a negative time reads 0s.
std::string elapsed(std::chrono::seconds time);

} // namespace varnel_desktop::view::model::sidebar
