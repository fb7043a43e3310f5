#pragma once
// The log's lines for standard output and standard error, written by a thread of their own: a caller only
// queues its line, so a reader of the output that is slow or stopped never holds up the threads that log.
// The queue holds a bounded number of bytes; a line beyond them is dropped and counted, and the count is
// written, as a line of its own, once the output takes lines again.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace varnel::log {

// What the standard streams' queue holds at most.
inline constexpr std::size_t queued_log_bytes = 1024 * 1024;

class QueuedWriter {
public:
    // Writes to the two descriptors, which stay the caller's.
    QueuedWriter(int out_fd, int err_fd, std::size_t budget);
    // Writes what is still queued, waiting a moment at most for an output that takes nothing.
    ~QueuedWriter();
    QueuedWriter(const QueuedWriter&) = delete;
    QueuedWriter& operator=(const QueuedWriter&) = delete;

    // Queues one whole line for standard error (`to_err`) or standard output; never waits for the output.
    void write(bool to_err, std::string_view line);
    // The lines dropped so far because the queue was full.
    std::uint64_t dropped() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace varnel::log
