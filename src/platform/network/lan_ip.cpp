/*
 * Finds this computer's IPv4 address on the home network by combining two views of the system.
 * lan_ip() first collects the interface addresses, then reads the kernel's routing table to learn
 * which interface carries the default route, and hands both to choose_lan_address. The parsing and
 * choosing functions work only on their arguments. A routing table that can't be read counts as
 * empty, which leaves the choice to the first usable interface.
 */
#include "platform/network/lan_ip.hpp"

#include "platform/files/file_text.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sstream>
#include <vector>

namespace varnel_desktop::platform::network {

namespace {

std::vector<InterfaceAddress> interface_addresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return {};
    }
    // Owns the list from here on, so it is freed on every way out; the entries are copied into
    // strings before that.
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
    std::vector<InterfaceAddress> found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address is listed with a null ifa_addr, so that test must come
        // before the family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            entry->ifa_name == nullptr) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) {
            continue;
        }
        found.push_back({entry->ifa_name, text, (entry->ifa_flags & IFF_UP) != 0,
                         (entry->ifa_flags & IFF_LOOPBACK) != 0});
    }
    return found;
}

} // namespace

std::optional<std::string> default_route_interface(std::string_view route_table) {
    std::istringstream lines{std::string(route_table)};
    std::string line;
    std::getline(lines, line); // the column names
    std::optional<std::string> chosen;
    unsigned long chosen_metric = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string interface;
        std::string destination;
        std::string gateway;
        unsigned flags = 0;
        unsigned long references = 0;
        unsigned long use = 0;
        unsigned long metric = 0;
        // The flags are hexadecimal and the metric decimal; std::hex stays in force until
        // std::dec, without which a metric of 100 would be read as 256.
        if (!(fields >> interface >> destination >> gateway >> std::hex >> flags >> std::dec >> references >>
              use >> metric)) {
            continue;
        }
        // The kernel sends by the default route of the lowest metric.
        if (destination == "00000000" && (flags & RTF_UP) != 0 && (!chosen || metric < chosen_metric)) {
            // With eth0 at metric 600 and then wlan0 at 100, eth0 is taken first and wlan0
            // replaces it, since 100 < 600.
            chosen = interface;
            chosen_metric = metric;
        }
    }
    return chosen;
}

std::optional<std::string> choose_lan_address(std::span<const InterfaceAddress> addresses,
                                              const std::optional<std::string>& default_interface) {
    const InterfaceAddress* first = nullptr;
    for (const auto& address : addresses) {
        if (!address.up || address.loopback) {
            continue;
        }
        if (default_interface && address.interface == *default_interface) {
            return address.ipv4;
        }
        // Remembered only as a fallback: a later address on the default route's interface still
        // wins by returning at once.
        if (first == nullptr) {
            first = &address;
        }
    }
    if (first == nullptr) {
        return std::nullopt;
    }
    return first->ipv4;
}

std::optional<std::string> lan_ip() {
    const auto addresses = interface_addresses();
    return choose_lan_address(addresses,
                              default_route_interface(files::file_text("/proc/net/route").value_or("")));
}

} // namespace varnel_desktop::platform::network
