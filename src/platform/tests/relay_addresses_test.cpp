// The addresses handed to devices on the home network: the override of the computer's address, the server
// address rewritten for the home network, and the listener's advertised and pairing addresses.

#include "platform/logs/agent_log.hpp"
#include "platform/network/lan_ip.hpp"
#include "platform/network/relay_addresses.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

namespace addresses = varnel_desktop::platform::network::relay_addresses;
using namespace std::chrono_literals;

namespace {

// Blanks around the address are trimmed. A host name or an IPv6 address is not an error but is
// passed over as if nothing had been set.
TEST(LanHost, TheEnvironmentNamesTheAddressWhenItIsIpv4) {
    struct Case {
        const char* set;
        std::optional<std::string> address; // none: the interfaces are asked
    };
    const Case cases[] = {
        {"192.168.1.20", "192.168.1.20"},
        {"  10.0.0.7 \t", "10.0.0.7"},
        {"studio.local", std::nullopt},
        {"fe80::1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const varnel_test::ScopedEnv host("VARNEL_LAN_HOST", c.set);
        // Where the interfaces are asked, the expected value comes from the same lookup, so the
        // test holds on any machine, with or without a home network.
        EXPECT_EQ(addresses::lan_ip(), c.address ? c.address : varnel_desktop::platform::network::lan_ip())
            << c.set;
    }
}

TEST(LanServerUrl, PutsTheHomeAddressInPlaceOfTheHost) {
    struct Case {
        const char* server;
        const char* lan;
    };
    // Only scheme and port survive; a path is dropped. The port is always written out: 443 for
    // https and 80 for http when none is given. 99999 is above 65535, the highest port, so it
    // counts as none and becomes 80. An address without a scheme gets http, and in the bracketed
    // IPv6 address only the colon after the bracket starts the port.
    const Case cases[] = {
        {"http://127.0.0.1:8787", "http://192.168.1.20:8787"},
        {"https://127.0.0.1", "https://192.168.1.20:443"},
        {"http://localhost/api/v1", "http://192.168.1.20:80"},
        {"127.0.0.1:9000/x", "http://192.168.1.20:9000"},
        {"http://127.0.0.1:+8787", "http://192.168.1.20:8787"},
        {"http://127.0.0.1:99999", "http://192.168.1.20:80"},
        {"http://127.0.0.1:", "http://192.168.1.20:80"},
        {"ws://[::1]:8787/", "ws://192.168.1.20:8787"},
        {"HTTPS://host", "HTTPS://192.168.1.20:80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(addresses::lan_server_url_for(c.server, "192.168.1.20"), c.lan) << c.server;
    }
    // Without a home address the server's own address comes back untouched, path included.
    EXPECT_EQ(addresses::lan_server_url_for("http://127.0.0.1:8787/x", std::nullopt),
              "http://127.0.0.1:8787/x");
    // This variant finds the address itself, so the environment fixes it for the test.
    const varnel_test::ScopedEnv host("VARNEL_LAN_HOST", "192.168.1.20");
    EXPECT_EQ(addresses::lan_server_url("http://127.0.0.1:8787"), "http://192.168.1.20:8787");
}

class Advertised : public testing::Test {
protected:
    // The callbacks count lookups, supply the clock and collect the log. Each line arrives as a
    // view and is copied into a string, so it stays valid after the call.
    addresses::Advertiser advertiser_{[this] {
                                          ++lookups_;
                                          return address_;
                                      },
                                      [this] { return now_; },
                                      [this](std::string_view line) { log_.emplace_back(line); }};
    std::optional<std::string> address_ = "192.168.1.20";
    int lookups_ = 0;
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
    std::vector<std::string> log_;
};

TEST_F(Advertised, IsNoneUntilTheListenerHasItsPort) {
    // Even a request for a fresh answer doesn't look up the address while there is no port to go
    // with it.
    EXPECT_EQ(advertiser_.advertised(true), std::nullopt);
    EXPECT_EQ(advertiser_.pairing_address(), std::nullopt);
    EXPECT_EQ(lookups_, 0);
    EXPECT_TRUE(log_.empty());
}

TEST_F(Advertised, TheDefaultPortIsLeftOutOfThePairingAddressAndAnotherKept) {
    advertiser_.set_listening_port(addresses::default_port);
    EXPECT_EQ(advertiser_.advertised(false), "http://192.168.1.20:8788");
    EXPECT_EQ(advertiser_.pairing_address(), "192.168.1.20");

    // A second advertiser is needed because the first port recorded is final and the fixture's one
    // already has the default.
    addresses::Advertiser other([] { return std::optional<std::string>("192.168.1.20"); },
                                std::chrono::steady_clock::now, [](std::string_view) {});
    other.set_listening_port(9000);
    other.set_listening_port(8788);
    EXPECT_EQ(other.advertised(false), "http://192.168.1.20:9000") << "the first port recorded stays";
    EXPECT_EQ(other.pairing_address(), "192.168.1.20:9000");
}

// The lookups are at 0 s, at 4 s when asked afresh, at 9 s, and two at 14 s. The answer at 9 s is
// the same as before, so it isn't logged again.
TEST_F(Advertised, IsWorkedOutOncePerFiveSecondsUnlessAskedAfreshAndLoggedWhenItChanges) {
    advertiser_.set_listening_port(addresses::default_port);
    EXPECT_EQ(advertiser_.advertised(false), "http://192.168.1.20:8788");
    address_ = "192.168.1.30";
    now_ += 4s;
    EXPECT_EQ(advertiser_.advertised(false), "http://192.168.1.20:8788");
    EXPECT_EQ(lookups_, 1);
    EXPECT_EQ(advertiser_.advertised(true), "http://192.168.1.30:8788");
    now_ += 5s;
    EXPECT_EQ(advertiser_.advertised(false), "http://192.168.1.30:8788");
    address_ = std::nullopt;
    now_ += 5s;
    EXPECT_EQ(advertiser_.advertised(false), std::nullopt);
    // This is the fifth lookup, in the same instant as the fourth: the missing address just found
    // isn't reused here, and its absence is logged only once.
    EXPECT_EQ(advertiser_.pairing_address(), std::nullopt);
    EXPECT_EQ(lookups_, 5);
    const std::vector<std::string> expected = {"lan: advertising http://192.168.1.20:8788",
                                               "lan: advertising http://192.168.1.30:8788",
                                               "lan: advertising nothing (no LAN address)"};
    EXPECT_EQ(log_, expected);
}

TEST(AgentLog, StartsWithTheLocalTime) {
    // The time below is given in UTC but printed as local time, so the expected text holds only
    // with the zone set to UTC.
    const varnel_test::ScopedEnv zone("TZ", "UTC");
    ::tzset();
    const auto when = std::chrono::sys_days(std::chrono::year(2026) / 3 / 4) + 5h + 6min + 7s;
    EXPECT_EQ(varnel_desktop::platform::logs::agent_log::line_at(when, "lan: advertising x"),
              "2026-03-04 05:06:07 lan: advertising x");
}

} // namespace
