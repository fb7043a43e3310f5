#pragma once
// The job queues of threads. Every capture that goes to an agent waits in its thread's first-in first-out
// queue, and one drain task per queue hands the jobs on one at a time: a thread has a queue exactly while its
// drain task lives. No lock of its own: it lives behind the pipeline's state lock.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::captures {

// Whether a message was spoken or typed.
enum class Input { dictated, typed };
// Whether a message asks to be added to its thread's running turn, or starts a turn of its own.
enum class Steering { own_turn, into_running };
// Whether a job sends a capture that was saved while no agent could take it.
enum class Queued { fresh, saved };

// One capture waiting in its thread's queue.
struct Job {
    std::string capture_id;
    bool typed = false; // a typed message, not a recording
    bool steer = false; // to be added to the thread's running turn rather than start one
    bool saved = false; // saved while no agent could take it, and now sent again
    bool operator==(const Job&) const = default;
};

class JobQueues {
public:
    struct Added {
        bool new_queue = false; // the thread had no queue: its drain task is to be started
        std::size_t behind = 0; // the jobs already waiting in front of this one
    };

    Added push(const std::string& thread_id, Job job);
    // The thread's front job, taken out; when the queue is empty, the queue is removed and none is given.
    std::optional<Job> next(const std::string& thread_id);
    bool has_queue(std::string_view thread_id) const;
    // Whether jobs wait in the thread's queue behind the one its drain task is handling, which is not
    // counted: it has been taken out.
    bool has_waiting(std::string_view thread_id) const;
    // Puts the job directly behind the newest saved job in the thread's queue for which `earlier` holds;
    // false, changing nothing, when there is none (or no queue).
    bool file_behind_saved(std::string_view thread_id, Job job,
                           const std::function<bool(const std::string& capture_id)>& earlier);

private:
    std::map<std::string, std::deque<Job>, std::less<>> queues_;
};

} // namespace varnel_server::captures
