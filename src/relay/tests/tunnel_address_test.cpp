// The tunnel's addresses: the WebSocket address of a relay address, where a relay's move may take the
// account's token, the address in a 421 answer, and the sentences for refused handshakes.

#include "relay/tunnel/tunnel_address.hpp"

#include <gtest/gtest.h>

namespace {

namespace tunnel = varnel_desktop::relay::tunnel;

TEST(TunnelAddress, RelayAddressesBecomeWebSocketAddresses) {
    struct Case {
        std::string relay_url;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"  https://relay.varnel.app//  ", "wss://relay.varnel.app/v1/tunnel"},
        {"https://eu.relay.varnel.app:8443/base", "wss://eu.relay.varnel.app:8443/base/v1/tunnel"},
        {"relay.varnel.app", "wss://relay.varnel.app/v1/tunnel"},
        {"wss://relay.varnel.app", "wss://relay.varnel.app/v1/tunnel"},
        {"ftp://relay.varnel.app", "ftp://relay.varnel.app/v1/tunnel"}, // refused when connecting
        {"http://127.0.0.1:8790", "ws://127.0.0.1:8790/v1/tunnel"},
        {"http://localhost:8790/", "ws://localhost:8790/v1/tunnel"},
        {"http://[::1]:8790", "ws://[::1]:8790/v1/tunnel"},
        {"ws://127.0.0.1:8790", "ws://127.0.0.1:8790/v1/tunnel"},
        // Plain addresses of other computers would carry the account token in the clear.
        {"http://relay.varnel.app", std::nullopt},
        {"ws://relay.varnel.app", std::nullopt},
        {"http://127.0.0.1.evil.example", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tunnel::tunnel_url(c.relay_url), c.expected) << c.relay_url;
    }
}

TEST(TunnelAddress, AMoveStaysWithinTheAccountService) {
    struct Case {
        std::string current;
        std::string target;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://relay.varnel.app", "https://eu.relay.varnel.app", true},
        {"https://eu.relay.varnel.app", "https://relay.varnel.app", true},
        {"https://relay.varnel.app", "https://relay.varnel.app", false},   // the same address
        {"https://relay.varnel.app", "https://relay.evil.example", false}, // another service
        {"https://relay.varnel.app", "https://evil.example", false},       // not a relay at all
        {"https://relay.varnel.app", "http://relay.varnel.app", false},    // https to http
        {"https://relay.varnel.app", "wss://eu.relay.varnel.app", false},
        {"http://127.0.0.1:8790", "http://127.0.0.1:8791", true}, // both on this computer
        {"http://127.0.0.1:8790", "https://relay.varnel.app", false},
        {"https://relay.varnel.app", "http://127.0.0.1:8791", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tunnel::may_move(c.current, c.target), c.allowed) << c.current << " -> " << c.target;
    }
}

TEST(TunnelAddress, TheMovedAddressAndTheRefusalTexts) {
    EXPECT_EQ(tunnel::moved_address("  https://eu.relay.varnel.app//\t"), "https://eu.relay.varnel.app");
    EXPECT_EQ(tunnel::moved_address("https://eu.relay.varnel.app/\r\nx"), std::nullopt);
    EXPECT_EQ(tunnel::moved_address("https://\xc3\xa9.relay.varnel.app"), std::nullopt);
    EXPECT_EQ(tunnel::describe_status(401), "The relay didn't accept the account token");
    EXPECT_EQ(tunnel::describe_status(402), "The relay account isn't active");
    EXPECT_EQ(tunnel::describe_status(500), "The relay answered HTTP 500");
}

} // namespace
