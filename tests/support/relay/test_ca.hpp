#pragma once
// A certificate authority made in the test, for TLS on loopback: its certificate is what the test trusts,
// and it issues server certificates for the host names the test chooses.
//
//     varnel_test::TestCa ca;
//     const auto relay = ca.issue("localhost");      // relay.certificate, relay.key (PEM)
//     write_file(dir / "ca.pem", ca.certificate());

#include <memory>
#include <string>

namespace varnel_test {

class TestCa {
public:
    struct Issued {
        std::string certificate; // PEM, the server's own certificate
        std::string key;         // PEM, its private key
    };

    TestCa();
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // The authority's own certificate (PEM).
    const std::string& certificate() const { return certificate_; }
    // A certificate for a TLS server named `host` (its only subject alternative name), signed by this
    // authority.
    Issued issue(const std::string& host);

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string certificate_;
    long serial_ = 1;
};

} // namespace varnel_test
