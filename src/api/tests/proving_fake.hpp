#pragma once
// A scripted server on loopback that proves it holds a token, as the real server's `/health` does, so that
// the route calls send the token to it. Each fixture makes a token of its own: proofs that succeeded are
// remembered per address and token for the life of the test process, and a port may come round again.

#include "common/crypto.hpp"
#include "common/encoding.hpp"
#include "common/identity.hpp"
#include "tests/support/fake_http.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace api_test {

inline std::string fresh_token() {
    return varnel::encoding::hex(varnel::crypto::random_bytes(32).value());
}

inline std::string challenge_of(const varnel_test::RecordedRequest& request) {
    const auto at = request.target.find("challenge=");
    return at == std::string::npos ? std::string() : request.target.substr(at + 10);
}

// `/health` answered with the proof of `token`.
inline void prove_with(varnel_test::FakeHttp& server, const std::string& token) {
    server.route("GET", "/health", [token](const varnel_test::RecordedRequest& request) {
        const nlohmann::json body{{"ok", true},
                                  {"model", "en-us"},
                                  {"proof", varnel::identity::proof(token, challenge_of(request))}};
        return varnel_test::Reply::json(200, body.dump());
    });
}

class ProvingFake : public ::testing::Test {
protected:
    ProvingFake() { prove_with(server_, token_); }

    // The requests other than the proofs.
    std::vector<varnel_test::RecordedRequest> calls() const {
        std::vector<varnel_test::RecordedRequest> found;
        for (auto& request : server_.requests()) {
            if (request.path != "/health") {
                found.push_back(std::move(request));
            }
        }
        return found;
    }

    varnel_test::FakeHttp server_;
    const std::string token_ = fresh_token();
};

} // namespace api_test
