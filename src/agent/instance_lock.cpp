/*
 * Takes an flock on a file and moves the open descriptor into the InstanceLock, so the lock lasts
 * as long as that object.
 */
#include "agent/instance_lock.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

namespace varnel_desktop::agent {

std::expected<InstanceLock, InstanceLock::Failure> InstanceLock::take(const std::filesystem::path& file) {
    // O_CLOEXEC keeps started programs from inheriting the descriptor and holding the lock on;
    // O_NOFOLLOW refuses a symbolic link as the file.
    varnel::Descriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.is_open()) {
        return std::unexpected(Failure{Refusal::failed, std::strerror(errno)});
    }
    // LOCK_NB turns a lock held elsewhere into an immediate EWOULDBLOCK.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            return std::unexpected(Failure{Refusal::held, {}});
        }
        return std::unexpected(Failure{Refusal::failed, std::strerror(error)});
    }
    return InstanceLock(std::move(fd));
}

} // namespace varnel_desktop::agent
