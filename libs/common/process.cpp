/*
 * Sets a descriptor's close-on-exec flag beside its other flags, and ignores SIGPIPE for the
 * process.
 */
#include "common/process.hpp"

#include <fcntl.h>

namespace varnel::process {

bool set_close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags != -1 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != -1;
}

void ignore_sigpipe() {
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace varnel::process
