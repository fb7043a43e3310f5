/*
 * Finds both ends of one connection in the kernel's TCP table and adds up what is in flight from
 * writer to reader. Each end has a row of its own with the two ports swapped, and both rows are
 * needed for an answer.
 */
#include "tests/support/relay/loopback_queue.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace varnel_test {
namespace {

struct Row {
    std::uint16_t local_port = 0;
    std::uint16_t remote_port = 0;
    std::size_t send_queue = 0;
    std::size_t receive_queue = 0;
};

// "0100007F:A0F2" → 0xA0F2.
std::uint16_t port_of(const std::string& address) {
    // Ports are printed in hexadecimal: A0F2 is 41202.
    return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
}

// "  3: 0100007F:A0F2 0100007F:9C41 01 00000000:0001A2B4 …"
std::optional<Row> row_of(const std::string& line) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    // A short or odd line gives none here, before the number conversions, which throw on text they
    // cannot read.
    if (!(fields >> slot >> local >> remote >> state >> queues) || queues.find(':') == std::string::npos) {
        return std::nullopt;
    }
    const auto colon = queues.find(':');
    // The pair is send queue, then receive queue: "00000000:0001A2B4" means 0 bytes to send and
    // 107188 to read.
    return Row{.local_port = port_of(local),
               .remote_port = port_of(remote),
               .send_queue = std::stoul(queues.substr(0, colon), nullptr, 16),
               .receive_queue = std::stoul(queues.substr(colon + 1), nullptr, 16)};
}

} // namespace

std::optional<std::size_t> loopback_unread(std::uint16_t writer_port, std::uint16_t reader_port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    std::optional<std::size_t> sending, receiving;
    while (std::getline(table, line)) {
        const auto row = row_of(line);
        if (!row) {
            continue;
        }
        if (row->local_port == writer_port && row->remote_port == reader_port) {
            sending = row->send_queue;
        } else if (row->local_port == reader_port && row->remote_port == writer_port) {
            receiving = row->receive_queue;
        }
    }
    if (!sending || !receiving) {
        return std::nullopt;
    }
    // With 512 bytes in the writer's send queue and 256 in the reader's receive queue, the answer
    // is 768.
    return *sending + *receiving;
}

} // namespace varnel_test
