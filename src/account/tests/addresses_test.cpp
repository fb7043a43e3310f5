// Which account server a relay belongs to, and the address tests every server and relay goes through.

#include "account/addresses.hpp"
#include "account/mac_name.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

namespace {

namespace account = varnel_desktop::account;

// The server is what follows the first "relay" label, without port or path:
// "eu.relay.varnel.app:8443/v1/tunnel" gives "varnel.app", and "a.relay.b.relay.varnel.app" keeps
// its second "relay".
TEST(ServerFor, FindsTheAccountServerOfARelayInTheServiceDomain) {
    struct Case {
        const char* relay;
        std::optional<std::string> server;
    };
    // The host's case doesn't matter but the scheme's does. The refused hosts show that the rest
    // must be the service domain or end in it at a dot ("notvarnel.app" doesn't), with no empty
    // label, and that a "relay" label must be there.
    const Case cases[] = {
        {"https://relay.varnel.app", "https://varnel.app"},
        {"https://RELAY.Varnel.App/", "https://varnel.app"},
        {"https://eu.relay.varnel.app:8443/v1/tunnel", "https://varnel.app"},
        {"https://relay.staging.varnel.app", "https://staging.varnel.app"},
        {"https://a.relay.b.relay.varnel.app", "https://b.relay.varnel.app"},
        {"http://relay.varnel.app", std::nullopt},
        {"HTTPS://relay.varnel.app", std::nullopt},
        {"https://relay.varnel.app.evil.com", std::nullopt},
        {"https://relay.evil.com", std::nullopt},
        {"https://relay.notvarnel.app", std::nullopt},
        {"https://relay..varnel.app", std::nullopt},
        {"https://varnel.app", std::nullopt},
        {"https://relay.", std::nullopt},
    };
    // The streamed address tells which row failed.
    for (const auto& c : cases) {
        EXPECT_EQ(account::server_for(c.relay), c.server) << c.relay;
    }
}

// One slash at the end is accepted and not doubled; another port, plain http, a foreign domain or
// a path gives none.
TEST(AccountPage, IsOnlyForAnHttpsServerInTheServiceDomain) {
    EXPECT_EQ(account::account_page("https://varnel.app"), "https://varnel.app/account/");
    EXPECT_EQ(account::account_page("https://eu.varnel.app/"), "https://eu.varnel.app/account/");
    EXPECT_EQ(account::account_page("https://varnel.app:8443"), std::nullopt);
    EXPECT_EQ(account::account_page("http://varnel.app"), std::nullopt);
    EXPECT_EQ(account::account_page("https://example.com"), std::nullopt);
    EXPECT_EQ(account::account_page("https://varnel.app/x"), std::nullopt);
}

// Scheme and path are cut off, and an address without a scheme works as well.
TEST(HostOf, KeepsThePort) {
    EXPECT_EQ(account::host_of("https://varnel.app/x"), "varnel.app");
    EXPECT_EQ(account::host_of("http://127.0.0.1:8080"), "127.0.0.1:8080");
    EXPECT_EQ(account::host_of("varnel.app/account"), "varnel.app");
}

TEST(AllowedServer, IsAnHttpsHostOrHttpOn127001) {
    struct Case {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"https://varnel.app", true},
        {"https://varnel.app/", true},
        {"https://varnel.app:443", true},
        {"http://127.0.0.1:9000", true},
        {"https://varnel.app:8443", false},
        {"http://varnel.app", false},
        {"http://localhost:9000", false},
        {"https://u:p@varnel.app", false},
        {"https://varnel.app/path", false},
        {"https://varnel.app?x=1", false},
        {"https://varnel.app#x", false},
        {"ftp://varnel.app", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(account::is_allowed_server(c.address), c.allowed) << c.address;
    }
}

TEST(RelayBelongs, OnlyToItsOwnAccountServer) {
    EXPECT_TRUE(account::relay_belongs_to("https://relay.varnel.app", "https://varnel.app"));
    EXPECT_TRUE(account::relay_belongs_to("https://eu.relay.varnel.app", "https://varnel.app"));
    // Stricter than `server_for`, which ignores a path and a port: here either one makes the relay
    // foreign.
    EXPECT_FALSE(account::relay_belongs_to("https://relay.varnel.app/v1", "https://varnel.app"));
    EXPECT_FALSE(account::relay_belongs_to("https://relay.staging.varnel.app", "https://varnel.app"));
    EXPECT_FALSE(account::relay_belongs_to("https://relay.evil.com", "https://varnel.app"));
    EXPECT_FALSE(account::relay_belongs_to("https://relay.varnel.app:8443", "https://varnel.app"));
    // On loopback the ports may differ, as relay and server are two listeners; a loopback address
    // never pairs with a service one, whichever side it is on.
    EXPECT_TRUE(account::relay_belongs_to("http://127.0.0.1:9001", "http://127.0.0.1:9000"));
    EXPECT_FALSE(account::relay_belongs_to("https://relay.varnel.app", "http://127.0.0.1:9000"));
    EXPECT_FALSE(account::relay_belongs_to("http://127.0.0.1:9001", "https://varnel.app"));
}

TEST(AccountServerOf, NamesTheServerBesideALoopbackRelayOnlyOnLoopback) {
    // The slash at the end is dropped from the answer below. A relay in the service domain still
    // gets the server from its own name, although the variable is set.
    const varnel_test::ScopedEnv beside("VARNEL_ACCOUNT_URL", "http://127.0.0.1:9000/");
    EXPECT_EQ(account::account_server_of("https://relay.varnel.app"), "https://varnel.app");
    EXPECT_EQ(account::account_server_of("http://127.0.0.1:9001"), "http://127.0.0.1:9000");
    // Only a relay on this computer looks at the variable.
    EXPECT_EQ(account::account_server_of("https://relay.example.com"), std::nullopt);
    // An address in a private network isn't loopback, so the variable doesn't count for it.
    EXPECT_EQ(account::account_server_of("http://10.0.0.2:9001"), std::nullopt);
    {
        // The variable must itself name a loopback server; another host gives none even for a
        // loopback relay.
        const varnel_test::ScopedEnv elsewhere("VARNEL_ACCOUNT_URL", "https://accounts.example.com");
        EXPECT_EQ(account::account_server_of("http://127.0.0.1:9001"), std::nullopt);
    }
    const varnel_test::ScopedEnv none("VARNEL_ACCOUNT_URL", std::nullopt);
    EXPECT_EQ(account::account_server_of("http://127.0.0.1:9001"), std::nullopt);
}

// Cleaning comes before the fallback: a name made of nothing but control characters ends up empty
// and becomes "Computer", like a missing one.
TEST(MacName, DropsControlsAndDirectionMarksAndCutsAt64) {
    EXPECT_EQ(account::mac_name_of(std::nullopt), "Computer");
    EXPECT_EQ(account::mac_name_of(""), "Computer");
    EXPECT_EQ(account::mac_name_of("\x01\x1f\x7f"), "Computer");
    // The direction marks and the tab vanish without leaving a space, which joins "Ann" and "s";
    // the ends are trimmed, the no-break space included.
    EXPECT_EQ(account::mac_name_of("  Ann\u202Es\t Mac \u2066\u00a0"), "Anns Mac");
    EXPECT_EQ(account::mac_name_of(std::string(100, 'x')), std::string(64, 'x'));
    // The cut at 64 leaves 63 letters and a space, so the trimming has to come after the cut as
    // well.
    EXPECT_EQ(account::mac_name_of(std::string(63, 'x') + " y"), std::string(63, 'x'));
    // The two-byte "é" lies wholly past the cut, and no part of it may remain.
    EXPECT_EQ(account::mac_name_of(std::string(70, 'e') + "\xc3\xa9"), std::string(64, 'e'));
}

} // namespace
