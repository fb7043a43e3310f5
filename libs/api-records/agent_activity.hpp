/*
 * Describes a turn in progress as one record and maps it to its JSON keys. The flavour F is handed
 * down to the steps, the approval and the decision, so the whole record holds either the server's
 * form of words or the desktop's. The layout_of overload is picked by the pointer's type, and its
 * list sets the keys.
 */
#pragma once
// The live activity of a running turn: its steps, its reply so far, and an approval asked or answered.

#include "api-records/approval.hpp"
#include "api-records/layout.hpp"
#include "api-records/turn_activity.hpp"

#include <optional>
#include <string>
#include <vector>

namespace varnel_api_records {

template <class F> struct BasicAgentActivity {
    std::string capture_id{};
    std::string conversation_id{};
    std::vector<BasicActivityStep<F>> steps{};
    std::string reply{};
    std::optional<BasicPendingApproval<F>> approval{};
    std::optional<BasicApprovalDecision<F>> decision{};

    bool operator==(const BasicAgentActivity&) const = default;
};

using AgentActivity = BasicAgentActivity<Served>;

template <class F> constexpr auto layout_of(const BasicAgentActivity<F>*) {
    using A = BasicAgentActivity<F>;
    // Approval and decision leave out their keys when absent, and a reader accepts that.
    return layout<A>("struct AgentActivity", field("captureId", &A::capture_id),
                     field("conversationId", &A::conversation_id), field("steps", &A::steps),
                     field("reply", &A::reply),
                     field("approval", &A::approval, Write::unless_absent, Take::optional),
                     field("decision", &A::decision, Write::unless_absent, Take::optional));
}

} // namespace varnel_api_records
