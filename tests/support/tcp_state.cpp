/*
 * Walks the kernel's connection table row by row, compares both ports of a row with the wanted
 * pair, and turns the state code of the first match into a name. Each lookup opens the table anew,
 * so nothing is shared between calls and a test can poll. A caller holding only a descriptor gets
 * its port from `local_port_of` first.
 */
#include "tests/support/tcp_state.hpp"

#include <array>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>

namespace varnel_test {
namespace {

// The port of an address as /proc/net/tcp writes it: hex address, a colon, hex port.
int port_of(const std::string& address) {
    const auto colon = address.find(':');
    // "0100007F:1F90" gives 0x1F90, which is 8080.
    return colon == std::string::npos ? -1 : std::stoi(address.substr(colon + 1), nullptr, 16);
}

std::string state_name(int state) {
    // Indexed by the kernel's state number: 0A is 10, "LISTEN".
    static constexpr std::array<const char*, 12> names{"?",          "ESTABLISHED", "SYN_SENT",  "SYN_RECV",
                                                       "FIN_WAIT1",  "FIN_WAIT2",   "TIME_WAIT", "CLOSE",
                                                       "CLOSE_WAIT", "LAST_ACK",    "LISTEN",    "CLOSING"};
    return state > 0 && state < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(state)]
                                                               : std::to_string(state);
}

} // namespace

std::optional<std::string> tcp_state(int local_port, int remote_port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        if (!(fields >> slot >> local >> remote >> state)) {
            continue;
        }
        // A loopback connection has a row for each end; the order of the ports picks which.
        if (port_of(local) == local_port && port_of(remote) == remote_port) {
            return state_name(std::stoi(state, nullptr, 16));
        }
    }
    return std::nullopt;
}

int local_port_of(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    return ntohs(address.sin_port);
}

} // namespace varnel_test
