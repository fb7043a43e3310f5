// Choosing the home-network address among the computer's interfaces.

#include "platform/network/lan_ip.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace platform = varnel_desktop::platform;

namespace {

TEST(LanIp, TheDefaultRouteNamesItsInterface) {
    // A destination of all zeros marks a default route. docker0 has the lowest metric, 0, but
    // leads to a single network, so it isn't a candidate; of the other two, eth0 with 100 beats
    // wlan0 with 600.
    const std::string table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
        "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    EXPECT_EQ(platform::network::default_route_interface(table), "eth0") << "the lowest metric";
    // Flag 1 means up and 2 means through a gateway, so eth0 with 0002 is out despite its better
    // metric, while wlan0 with 0003 has both. The rows end after the metric, so no later column
    // may be required.
    const std::string down = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\n"
                             "eth0\t00000000\t0100000A\t0002\t0\t0\t100\n"
                             "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\n";
    EXPECT_EQ(platform::network::default_route_interface(down), "wlan0")
        << "a route that is not up doesn't count";
    EXPECT_EQ(platform::network::default_route_interface(""), std::nullopt);
}

TEST(LanIp, PrefersTheDefaultRoutesInterfaceAmongThoseUpAndNotLoopback) {
    // Order matters here: docker0 stands before wlan0, so a fallback to the first usable interface
    // gives a different answer than following the route to wlan0.
    const std::vector<platform::network::InterfaceAddress> interfaces = {
        {"lo", "127.0.0.1", true, true},
        {"eth1", "10.9.0.2", false, false},
        {"docker0", "172.17.0.1", true, false},
        {"wlan0", "192.168.1.20", true, false},
    };
    struct Case {
        std::optional<std::string> route;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {"wlan0", "192.168.1.20"},
        {std::nullopt, "172.17.0.1"},
        // A default route over an interface that is down gives way to the first one up.
        {"eth1", "172.17.0.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::network::choose_lan_address(interfaces, c.route), c.chosen)
            << c.route.value_or("no route");
    }
    const std::vector<platform::network::InterfaceAddress> only_loopback = {{"lo", "127.0.0.1", true, true}};
    // Loopback is refused even when the route names it, since other devices can't reach this
    // computer there.
    EXPECT_EQ(platform::network::choose_lan_address(only_loopback, "lo"), std::nullopt);
}

} // namespace
