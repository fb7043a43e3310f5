#pragma once
// What an agent is doing during one turn: the tools it runs, its notes, the approvals it waits for, and the
// reply as it is written. The log is bounded to the newest steps and has no lock of its own: every use runs
// with the pipeline's state lock held.

#include "server/turn_progress/progress.hpp"
#include "server/wire.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel_server::activity {

// How many steps a turn keeps, and how long each step's text may be.
inline constexpr std::size_t kept_steps = 12;
inline constexpr std::size_t step_chars = 240;

class ActivityLog {
public:
    // One step, numbered from 0 in the order the steps were added.
    struct Entry {
        std::uint64_t id = 0;
        wire::KeptStep step;
    };

    // Adds a step (its text made one line and shortened) and answers its number; only the newest steps stay.
    std::uint64_t push(wire::StepKind kind, std::string_view text, wire::StepStatus status);
    // A finished note, unless it is empty or repeats the newest step's note.
    void note(std::string_view text);
    void apply(const turn_progress::Progress& event);
    // A running step for an approval the agent waits for; answers its number.
    std::uint64_t approval_asked(std::string_view what);
    // Closes the approval's step with the decision's text, or adds one when that step is no longer kept.
    void approval_decided(std::uint64_t step, std::string_view decision, bool denied);

    const std::deque<Entry>& entries() const { return entries_; }
    // The steps as shown live and as kept with the capture, oldest first.
    std::vector<wire::ActivityStep> snapshot() const;
    std::vector<wire::KeptStep> turn() const;
    // The reply text received and not yet turned into a note, uncut.
    const std::string& text() const { return text_; }
    // When the last event was applied or approval asked.
    const std::optional<std::string>& last_at() const { return last_at_; }

private:
    void flush_text();
    wire::KeptStep* kept(std::uint64_t id);

    std::deque<Entry> entries_;
    std::vector<std::pair<std::string, std::uint64_t>>
        running_; // tools started and not finished, oldest first
    std::string text_;
    std::optional<std::string> last_at_;
    std::uint64_t next_id_ = 0;
};

// The reply as shown and kept: without a leading "Watch:" label, cut to 20000 characters.
std::string reply_text(std::string_view reply);

// How far a failed turn got, in words, judged by its newest step and its last activity; nothing when there is
// nothing worth saying.
std::optional<std::string> explain_failure(const std::vector<wire::KeptStep>& steps, std::string_view reply,
                                           std::string_view error, const std::optional<std::string>& last_at,
                                           std::chrono::system_clock::time_point now);

} // namespace varnel_server::activity
