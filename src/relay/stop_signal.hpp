#pragma once
// Ends one running device event stream from another thread: `stop` marks the stream stopped and shuts its
// connection to the local server down, so that a read blocked on it returns at once. Never waits for the
// stream. Shared by the stream's slot and its worker.
//
//     auto stop = std::make_shared<StopSignal>();
//     if (!stop->attach(socket.native_handle())) return;   // stopped before it started
//     … blocking reads …                                   // another thread: stop->stop();

#include <atomic>
#include <mutex>

namespace varnel_desktop::relay {

class StopSignal {
public:
    StopSignal() = default;
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Sets the mark, then shuts the attached connection down in both directions (errors ignored).
    void stop();
    // Keeps a second handle of the connection (none when it can't be made), closing one attached before;
    // false when the stream was stopped already and must not go on.
    [[nodiscard]] bool attach(int connection);
    bool stopped() const { return stopped_.load(); }

private:
    std::mutex socket_lock_;
    int socket_ = -1; // our own duplicate, or -1
    std::atomic<bool> stopped_{false};
};

} // namespace varnel_desktop::relay
