/*
 * Lets stop and attach come in either order: stop sets the mark before it looks for a socket,
 * attach stores the socket before it reads the mark, so whichever runs second sees what the first
 * did.
 */
#include "relay/stop_signal.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varnel_desktop::relay {

StopSignal::~StopSignal() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

void StopSignal::stop() {
    stopped_.store(true);
    const std::lock_guard lock(socket_lock_);
    if (socket_ >= 0) {
        ::shutdown(socket_, SHUT_RDWR);
    }
}

bool StopSignal::attach(int connection) {
    // A duplicate stays ours after the caller closes its own descriptor, yet shutting it down ends
    // the connection for both.
    const int second = ::fcntl(connection, F_DUPFD_CLOEXEC, 0);
    {
        const std::lock_guard lock(socket_lock_);
        if (socket_ >= 0) {
            ::close(socket_);
        }
        socket_ = second;
    }
    return !stopped_.load();
}

} // namespace varnel_desktop::relay
