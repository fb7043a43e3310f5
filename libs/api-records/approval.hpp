/*
 * Holds the question put to the user and the answer to it, each in a server and a desktop form
 * chosen by F, with the JSON layout of both. The choices offered and the choice made use the same
 * word type, so an answer can be compared with what was offered. Two plain wrappers put a list of
 * open requests, or one decision, under a single key; they exist in the server's form alone.
 */
#pragma once
// An agent's request to run something, waiting for the user's answer, and the answer given.

#include "api-records/flavour.hpp"
#include "api-records/layout.hpp"

#include <string>
#include <vector>

namespace varnel_api_records {

template <class F> struct BasicPendingApproval {
    std::string id{};
    std::string capture_id{};
    std::string conversation_id{};
    std::string conversation_title{};
    std::string what{};
    bool is_command = false;
    std::string reason{};
    std::vector<std::string> recent{};
    std::vector<typename F::template Word<ApprovalChoice>> choices{};
    bool risky = false;
    std::string asked_at{};
    std::string expires_at{};

    bool operator==(const BasicPendingApproval&) const = default;
};

// The thread's ids come last, as the desktop has no use for them; the JSON has them after `id`.
template <class F> struct BasicApprovalDecision {
    std::string id{};
    // The server's form starts as a denial, so a decision that nobody filled in does not read as
    // consent. The desktop's form starts with no word at all.
    typename F::template Word<ApprovalChoice> choice = F::start(ApprovalChoice::deny);
    std::string by{}; // the empty text for a time-out
    bool timed_out = false;
    std::string at{};
    std::string what{};
    std::string capture_id{};
    std::string conversation_id{};

    bool operator==(const BasicApprovalDecision&) const = default;
};

using PendingApproval = BasicPendingApproval<Served>;
using ApprovalDecision = BasicApprovalDecision<Served>;

struct Approvals {
    std::vector<PendingApproval> approvals{};
};

struct ApprovalAnswered {
    ApprovalDecision decision;
};

template <class F> constexpr auto layout_of(const BasicPendingApproval<F>*) {
    using A = BasicPendingApproval<F>;
    // askedAt is written but marked unread, so do not count on asked_at in a record that was read
    // back.
    return layout<A>(
        "struct PendingApproval", field("id", &A::id), field("captureId", &A::capture_id),
        field("conversationId", &A::conversation_id), field("conversationTitle", &A::conversation_title),
        field("what", &A::what), field("isCommand", &A::is_command), field("reason", &A::reason),
        field("recent", &A::recent), field("choices", &A::choices), field("risky", &A::risky),
        field("askedAt", &A::asked_at, Write::value, Take::unread), field("expiresAt", &A::expires_at));
}

template <class F> constexpr auto layout_of(const BasicApprovalDecision<F>*) {
    using D = BasicApprovalDecision<F>;
    // The order here is that of the JSON, not of the members: an initializer by position must
    // follow the struct. Both thread ids are marked unread.
    return layout<D>("struct ApprovalDecision", field("id", &D::id),
                     field("captureId", &D::capture_id, Write::value, Take::unread),
                     field("conversationId", &D::conversation_id, Write::value, Take::unread),
                     field("choice", &D::choice), field("by", &D::by), field("timedOut", &D::timed_out),
                     field("at", &D::at), field("what", &D::what));
}

constexpr auto layout_of(const Approvals*) {
    return layout<Approvals>("struct Approvals", field("approvals", &Approvals::approvals));
}

constexpr auto layout_of(const ApprovalAnswered*) {
    return layout<ApprovalAnswered>("struct ApprovalAnswered",
                                    field("decision", &ApprovalAnswered::decision));
}

} // namespace varnel_api_records
