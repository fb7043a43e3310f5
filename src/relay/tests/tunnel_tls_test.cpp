// The relay tunnel over TLS (`wss://`) against the relay double with a certificate of a test authority: the
// handshake goes through when that authority is trusted and the certificate names the relay's host, which the
// tunnel sends (SNI); a certificate for another host, or one from an authority not trusted, is refused before
// the account token is sent.

#include "relay/tests/tunnel_fixture.hpp"
#include "tests/support/relay/test_ca.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>

namespace {

using namespace varnel_relay_test;
using S = relay::Status;

constexpr std::string_view relay_host = "localhost";

// The tunnel trusts OpenSSL's default roots: the system's certificate folder and one bundle file, which
// SSL_CERT_FILE names here in place of the system's; the test's authority is in that file or not.
class TunnelTls : public TunnelFixture {
protected:
    void trust(const std::string& certificate) {
        const auto file = dir_.path() / "roots.pem";
        std::ofstream(file) << certificate;
        roots_.emplace("SSL_CERT_FILE", file.string());
    }
    // A relay double speaking TLS with a certificate of `ca` for `named`, at the address of `relay_host`.
    std::unique_ptr<RelayDouble> secure_relay(varnel_test::TestCa& ca, const std::string& named) {
        auto issued = ca.issue(named);
        auto relay = std::make_unique<RelayDouble>(RelayDouble::Tls{
            .certificate = issued.certificate, .key = issued.key, .host = std::string(relay_host)});
        config_.modify([&](relay::Config& c) {
            c.relay_url = relay->url();
            return true;
        });
        return relay;
    }

    varnel_test::TempDir dir_;
    varnel_test::TestCa ca_;
    std::optional<varnel_test::ScopedEnv> roots_;
};

TEST_F(TunnelTls, TheTunnelOpensOverTlsToTheNamedHostAndQuitsWith1000) {
    trust(ca_.certificate());
    const auto relay = secure_relay(ca_, std::string(relay_host));
    EXPECT_TRUE(relay->url().starts_with("https://localhost:"));
    start_and_wait_connected();
    const auto handshakes = relay->handshakes();
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0].server_name, relay_host) << "the host name goes with the TLS handshake";
    EXPECT_EQ(handshakes[0].target, "/v1/tunnel");
    EXPECT_EQ(handshakes[0].headers.at("authorization"), "Bearer vrnm_account");
    EXPECT_TRUE(logged("relay: connected to " + relay->url()));

    relay->ping();
    EXPECT_TRUE(relay->wait_for_pongs(1));
    post(Command::Quit{});
    link_->join();
    const auto closed = relay->wait_for_close();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->code, 1000);
    EXPECT_EQ(closed->reason, "Varnel quit");
}

TEST_F(TunnelTls, ACertificateForAnotherHostOrFromAnUntrustedAuthorityIsRefused) {
    struct Case {
        std::string name;
        bool trusted;
        std::string named;
    };
    const std::vector<Case> cases = {
        {"a certificate for another host", true, "relay.elsewhere.example"},
        {"an authority that is not trusted", false, std::string(relay_host)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        varnel_test::TestCa other;
        trust(c.trusted ? ca_.certificate() : other.certificate());
        const auto relay = secure_relay(ca_, c.named);
        start();
        ASSERT_TRUE(wait_for_state([](const relay::RelayState& s) {
            const auto* failed = std::get_if<S::Error>(&s.status.value);
            return failed != nullptr &&
                   failed->message.find("certificate verify failed") != std::string::npos;
        }));
        EXPECT_TRUE(relay->handshakes().empty()) << "nothing, the token least of all, reached the relay";
        link_.reset();
        forget();
    }
}

} // namespace
