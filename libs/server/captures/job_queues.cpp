/*
 * Keeps one queue per thread, in which an empty queue still means something: its drain task is
 * busy with the job taken last. A push at that moment joins the existing queue, so no second drain
 * task is started.
 */
#include "server/captures/job_queues.hpp"

namespace varnel_server::captures {

JobQueues::Added JobQueues::push(const std::string& thread_id, Job job) {
    auto [queue, created] = queues_.try_emplace(thread_id);
    const std::size_t behind = queue->second.size();
    queue->second.push_back(std::move(job));
    return {created, behind};
}

std::optional<Job> JobQueues::next(const std::string& thread_id) {
    const auto queue = queues_.find(thread_id);
    if (queue == queues_.end()) {
        return std::nullopt;
    }
    // Only a call that finds nothing left removes the queue, so the drain task must keep calling
    // until it gets none.
    if (queue->second.empty()) {
        queues_.erase(queue);
        return std::nullopt;
    }
    Job job = std::move(queue->second.front());
    queue->second.pop_front();
    return job;
}

bool JobQueues::has_queue(std::string_view thread_id) const {
    return queues_.find(thread_id) != queues_.end();
}

bool JobQueues::has_waiting(std::string_view thread_id) const {
    const auto found = queues_.find(thread_id);
    return found != queues_.end() && !found->second.empty();
}

bool JobQueues::file_behind_saved(std::string_view thread_id, Job job,
                                  const std::function<bool(const std::string& capture_id)>& earlier) {
    const auto queue = queues_.find(thread_id);
    if (queue == queues_.end()) {
        return false;
    }
    auto& jobs = queue->second;
    for (auto at = jobs.rbegin(); at != jobs.rend(); ++at) {
        if (at->saved && earlier(at->capture_id)) {
            // `base()` points one past the match: in [s1, s2, f3] with s2 matching, the job lands
            // before f3.
            jobs.insert(at.base(), std::move(job));
            return true;
        }
    }
    return false;
}

} // namespace varnel_server::captures
