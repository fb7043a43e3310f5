#pragma once
// What the replies thread tells the paired devices of the feed's events: one note per finished or failed
// reply, per approval request and per outcome of a request it told of, each once in the life of the agent.
// "Once" keys on what the server keeps for good: a reply on its capture's id, a request on its own id (a new
// request, after a restart of the server too, has a new one). The memory lasts across reconnections to the
// feed and restarts of the server, and is bounded: a set that would hold more than 1000 ids starts again.
//
//     replies::Notes notes({.thread_title = …, .destination = …});
//     for (const ReplyNote& note : notes.on_capture(capture)) post(note);
//
// Builds notes only; the lookups it is given do the talking to the server.

#include "api/server_records.hpp"
#include "records/reply_note.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel_desktop::agent::replies {

inline constexpr std::size_t remembered_ids = 1000;

// The agent of a capture as a reply's title names it: its `destination` with the first letter in upper case
// ("hermes" gives "Hermes"), or "Agent" when there is none.
[[nodiscard]] std::string agent(const std::optional<std::string>& destination);
// The agent as an approval request's title names it, as the server's own texts do: "Hermes", "Claude Code",
// "Codex", else as `agent` does.
[[nodiscard]] std::string agent_named(const std::optional<std::string>& destination);

// What became of an approval request, as its note's thread title says it.
[[nodiscard]] std::string outcome(const api::ApprovalDecision& decision);

struct Lookups {
    // The title of the thread; none when it can't be found.
    std::function<std::optional<std::string>(std::string_view thread_id)> thread_title;
    // The agent of a capture that the feed has not shown yet; none when it can't be found.
    std::function<std::optional<std::string>(std::string_view capture_id)> destination;
};

class Notes {
public:
    explicit Notes(Lookups lookups) : lookups_(std::move(lookups)) {}

    // The notes that a capture event gives, in the order to post them.
    [[nodiscard]] std::vector<records::ReplyNote> on_capture(const api::Capture& capture);
    // The note that an `activity` event gives, if any.
    [[nodiscard]] std::optional<records::ReplyNote> on_activity(const api::AgentActivity& activity);

private:
    struct Awaiting {
        std::string request_id;
        std::string thread_id;
    };

    std::optional<records::ReplyNote> no_longer_needed(const api::Capture& capture);
    std::optional<records::ReplyNote> reply(const api::Capture& capture);
    records::ReplyNote request(const api::AgentActivity& activity, const api::PendingApproval& approval);
    std::optional<records::ReplyNote> decided(const api::AgentActivity& activity,
                                              const api::ApprovalDecision& decision);
    std::optional<std::string> destination_of(const std::string& capture_id);

    Lookups lookups_;
    std::set<std::string, std::less<>> replied_;             // capture ids whose reply was told
    std::set<std::string, std::less<>> asked_;               // request ids told
    std::set<std::string, std::less<>> answered_;            // request ids whose outcome was told
    std::map<std::string, Awaiting, std::less<>> awaiting_;  // by capture id: its last request told
    std::map<std::string, std::string, std::less<>> agents_; // by capture id: its destination, as seen
};

} // namespace varnel_desktop::agent::replies
