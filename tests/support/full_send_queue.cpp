/*
 * Finds the other end of a loopback connection among this process's own descriptors, and stuffs a
 * socket until the kernel refuses more. Filling alternates between writing and waiting for
 * acknowledgements, since each one that arrives can free room again.
 */
#include "tests/support/full_send_queue.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>

namespace varnel_test {
namespace {

// Compares only family, port and address; the other bytes of the storage play no part in telling
// two ends apart.
bool same_address(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) {
        return false;
    }
    if (a.ss_family == AF_INET) {
        const auto& x = reinterpret_cast<const sockaddr_in&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

struct Ends {
    sockaddr_storage local{};
    sockaddr_storage remote{};
};

bool ends_of(int fd, Ends& ends) {
    socklen_t local_size = sizeof ends.local;
    socklen_t remote_size = sizeof ends.remote;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &local_size) == 0 &&
           ::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.remote), &remote_size) == 0;
}

// Writes until the kernel refuses more for now; false when the socket failed.
bool write_until_refused(int fd) {
    static const std::string filler(65536, '.');
    for (;;) {
        const ssize_t sent = ::send(fd, filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        // A partial write is no refusal: the loop goes on until the kernel takes nothing at all.
        if (sent >= 0 || errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Segments sent and not yet acknowledged; an acknowledgement still to come would free room in the queue.
int in_flight(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
        return -1;
    }
    return static_cast<int>(info.tcpi_unacked);
}

} // namespace

int far_end_in_process(int fd) {
    Ends mine;
    if (!ends_of(fd, mine)) {
        return -1;
    }
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
        const std::string name = entry.path().filename().string();
        int candidate = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), candidate).ec != std::errc{} ||
            candidate == fd) {
            continue;
        }
        struct stat status {};
        Ends theirs;
        // The descriptor used to list the folder appears in the listing too; the socket test
        // passes over it.
        if (::fstat(candidate, &status) == 0 && S_ISSOCK(status.st_mode) && ends_of(candidate, theirs) &&
            same_address(theirs.local, mine.remote) && same_address(theirs.remote, mine.local)) {
            return candidate;
        }
    }
    return -1;
}

bool fill_send_queue(int fd) {
    for (;;) {
        if (!write_until_refused(fd)) {
            return false;
        }
        // Counted after the refusal: with 3 segments unacknowledged it waits and fills again, with
        // 0 it tops up once more and is done. A peer that keeps reading can keep this loop going.
        const int flying = in_flight(fd);
        if (flying < 0) {
            return false;
        }
        if (flying == 0) {
            // Every acknowledgement has come: what room they made is taken now, and no more comes.
            return write_until_refused(fd);
        }
        // Room to write is deliberately not asked for, as it could end the wait at once.
        pollfd watched{fd, POLLERR, 0};
        ::poll(&watched, 1, 1); // a moment for the acknowledgements on their way
    }
}

} // namespace varnel_test
