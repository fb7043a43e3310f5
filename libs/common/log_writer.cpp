#include "common/log_writer.hpp"

#include "common/log.hpp"
#include "common/time.hpp"

#include <chrono>
#include <fmt/format.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace varnel::log {

namespace {

// How long the end of the process waits for an output that takes nothing before it leaves the rest.
constexpr std::chrono::seconds drain_wait{2};

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0) {
            return; // logging never fails its caller
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

struct QueuedWriter::State {
    int out_fd;
    int err_fd;
    std::size_t budget;

    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable finished_change;
    std::deque<std::pair<bool, std::string>> queue;
    std::size_t queued_bytes = 0;
    std::uint64_t dropped_unsaid = 0;
    std::uint64_t dropped_total = 0;
    bool stopping = false;
    bool finished = false;

    // Takes what is queued and writes it, outside the lock, until told to stop with nothing left.
    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            ready.wait(lock, [this] { return !queue.empty() || dropped_unsaid > 0 || stopping; });
            if (queue.empty() && dropped_unsaid == 0) {
                break;
            }
            auto batch = std::exchange(queue, {});
            queued_bytes = 0;
            const std::uint64_t dropped = std::exchange(dropped_unsaid, 0);
            lock.unlock();
            if (dropped > 0) {
                write_all(err_fd, line(time::now_iso(), Level::warn, "log", {}, {},
                                       fmt::format("{} log line(s) dropped: the output did not take them "
                                                   "as fast as they came",
                                                   dropped)));
            }
            for (const auto& [to_err, text] : batch) {
                write_all(to_err ? err_fd : out_fd, text);
            }
            lock.lock();
        }
        finished = true;
        finished_change.notify_all();
    }
};

QueuedWriter::QueuedWriter(int out_fd, int err_fd, std::size_t budget)
    : state_(std::make_shared<State>(out_fd, err_fd, budget)) {
    // The thread shares the state, so that one left behind by the destructor still has it.
    thread_ = std::thread([state = state_] { state->run(); });
}

QueuedWriter::~QueuedWriter() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->ready.notify_one();
    const bool finished =
        state_->finished_change.wait_for(lock, drain_wait, [this] { return state_->finished; });
    lock.unlock();
    if (finished) {
        thread_.join();
    } else {
        thread_.detach(); // stuck in a write the output never takes
    }
}

void QueuedWriter::write(bool to_err, std::string_view text) {
    std::lock_guard lock(state_->mutex);
    if (state_->queued_bytes + text.size() > state_->budget) {
        ++state_->dropped_unsaid;
        ++state_->dropped_total;
        return;
    }
    state_->queued_bytes += text.size();
    state_->queue.emplace_back(to_err, std::string(text));
    state_->ready.notify_one();
}

std::uint64_t QueuedWriter::dropped() const {
    std::lock_guard lock(state_->mutex);
    return state_->dropped_total;
}

} // namespace varnel::log
