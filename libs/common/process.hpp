#pragma once
// What every child process of ours gets at start. Pass `ChildSetup{}` as an initializer to a launch through
// `Launcher` (common/launcher.hpp).

#include <boost/system/error_code.hpp>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace varnel::process {

struct ChildSetup {
    pid_t parent = ::getpid();

    // Runs in the child between fork and exec.
    template <typename Launcher, typename Path>
    boost::system::error_code on_exec_setup(Launcher&, const Path&, const char* const*) const {
        // A child never outlives the process that started it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127); // the parent died before the line above took effect
        }
        // Our own SIGPIPE is ignored; the child starts with the default.
        ::signal(SIGPIPE, SIG_DFL);
        return {};
    }
};

// Marks a descriptor close-on-exec (Asio opens and accepts sockets without it); false when that fails.
[[nodiscard]] bool set_close_on_exec(int fd);

// Ignores SIGPIPE for the whole process: a write to a closed pipe or socket is an error value, never a death.
void ignore_sigpipe();

} // namespace varnel::process
