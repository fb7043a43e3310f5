#pragma once
// A reply note: one notification for the paired devices about a finished or failed reply, an approval
// request, or what became of one. It travels inside the command `NotifyReply`; its readable part (title, a
// fixed body, the thread id, the approval's id, category and quiet flag) is for the relay service, and
// `sealed_text` is what only the device may read.

#include "relay-proto/seal.hpp"

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace varnel_desktop::records {

struct ApprovalNote {
    std::string id{};                      // by which a device answers the request
    std::optional<std::string> category{}; // "VARNEL_APPROVAL" or "VARNEL_APPROVAL_DENY"; none on an outcome
    bool quiet = false;                    // true on a note about what became of a request

    friend bool operator==(const ApprovalNote&, const ApprovalNote&) = default;
};

struct ReplyNote {
    std::string thread_id{};
    std::string title{};                       // the readable title, such as "Hermes replied"
    std::optional<std::string> thread_title{}; // sealed only: shown in place of `title`
    std::string text{};                        // sealed only: the body
    std::optional<ApprovalNote> approval{};

    // The thread id, `thread_title` when present and not empty (else `title`), the text, and the approval's
    // id unless the note is quiet or has no approval.
    varnel_relay_proto::NotifyText sealed_text() const;

    friend bool operator==(const ReplyNote&, const ReplyNote&) = default;
};

// Every key in declared order, an absent value as null.
void to_json(nlohmann::ordered_json& out, const ApprovalNote& note);
void to_json(nlohmann::ordered_json& out, const ReplyNote& note);

} // namespace varnel_desktop::records
