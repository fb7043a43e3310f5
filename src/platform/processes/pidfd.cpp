#include "platform/processes/pidfd.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace varnel_desktop::platform::processes {
namespace {

// The system calls themselves: glibc before 2.36 has no wrappers for them.
int pidfd_open_call(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}

int pidfd_send_signal_call(int fd, int number) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, number, nullptr, 0U));
}

} // namespace

std::expected<ProcessHandle, std::string> ProcessHandle::open(pid_t pid) {
    if (pid <= 0) {
        return std::unexpected(std::string("no such process"));
    }
    // A pidfd is always close-on-exec.
    varnel::Descriptor fd(pidfd_open_call(pid));
    if (!fd.is_open()) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    return ProcessHandle(std::move(fd), pid);
}

bool ProcessHandle::signal(int number) const {
    return pidfd_send_signal_call(fd_.get(), number) == 0;
}

bool ProcessHandle::wait_ended(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Rounded up, so the wait never ends before the deadline: a kill must not come early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched{fd_.get(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(std::max(left.count(), std::int64_t{0})));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready == 0 && std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
}

} // namespace varnel_desktop::platform::processes
