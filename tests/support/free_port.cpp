#include "tests/support/free_port.hpp"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace varnel_test {
namespace {

// The first port the kernel hands out for port 0 (32768 unless the machine says otherwise).
int first_ephemeral_port() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768;
    range >> low;
    return low;
}

bool bindable(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

} // namespace

std::uint16_t free_port() {
    constexpr int lowest = 10000;
    const int highest = first_ephemeral_port() - 1;
    if (highest <= lowest) {
        throw std::runtime_error("no ports below the ephemeral range to choose from");
    }
    // Tests side by side choose at random, so that two of them seldom try the same port.
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> port(lowest, highest);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto chosen = static_cast<std::uint16_t>(port(pick));
        if (bindable(chosen)) {
            return chosen;
        }
    }
    throw std::runtime_error("no free port below the ephemeral range");
}

} // namespace varnel_test
