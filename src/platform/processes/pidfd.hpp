#pragma once
// A handle on one process that stays tied to it: signals sent through it reach that process or nobody, even
// when its id has since been given to another one (a pidfd, `pidfd_open` and `pidfd_send_signal`).
//
// Usage:
//     auto handle = platform::processes::ProcessHandle::open(pid);   // first the handle,
//     auto facts = platform::processes::facts(pid);       // then what the process is,
//     if (handle && facts && stale(*facts)) handle->signal(SIGTERM);

#include "common/descriptor.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <sys/types.h>

namespace varnel_desktop::platform::processes {

class ProcessHandle {
public:
    // Fails with the system's reason when the process is gone or the system has no pidfds.
    [[nodiscard]] static std::expected<ProcessHandle, std::string> open(pid_t pid);

    pid_t pid() const { return pid_; }

    // Whether the signal was sent: false when the process has ended or may not be signalled by us.
    [[nodiscard]] bool signal(int number) const;

    // Waits up to `limit` for the process to end; true once it has (a process that ended but was not yet
    // reaped by its parent has ended).
    [[nodiscard]] bool wait_ended(std::chrono::milliseconds limit) const;

private:
    ProcessHandle(varnel::Descriptor fd, pid_t pid) : fd_(std::move(fd)), pid_(pid) {}

    varnel::Descriptor fd_;
    pid_t pid_ = 0;
};

} // namespace varnel_desktop::platform::processes
